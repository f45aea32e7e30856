#include "ui/compose.h"

#include "ui/accessible.h"
#include "ui/placement.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QStyledItemDelegate>
#include <QTableWidget>

#include <algorithm>

namespace {

constexpr int kFixedRole = Qt::UserRole + 1;

// Draws the grid's cells with a one-pixel text margin, and its fixed cells
// like headers.
class TGridDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override
    {
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        const QString text = opt.text;
        opt.text.clear();
        const bool fixed = index.data(kFixedRole).toBool();
        QColor color;
        if (fixed) {
            painter->fillRect(opt.rect, opt.palette.button());
            color = opt.palette.color(QPalette::Active, QPalette::ButtonText);
        } else {
            const QWidget *w = opt.widget;
            QStyle *style = w ? w->style() : QApplication::style();
            style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, w);
            const bool selected = opt.state & QStyle::State_Selected;
            color = opt.palette.color(QPalette::Active,
                                      selected ? QPalette::HighlightedText : QPalette::Text);
        }
        painter->save();
        painter->setFont(opt.font);
        painter->setPen(color);
        painter->drawText(opt.rect.adjusted(1, 0, -1, 0), Qt::AlignCenter, text);
        painter->restore();
    }
};

// The composer's string grid. Each section holds a cell and the grid line
// right of or below it; one-pixel left and top margins hold the outer lines,
// so cols * (width + 1) + 1 pixels show every cell.
class TComposerGrid : public QTableWidget
{
public:
    explicit TComposerGrid(QWidget *parent) : QTableWidget(parent)
    {
        setFrameShape(QFrame::NoFrame);
    }

protected:
    // The outer lines, in the colour the table draws its grid with.
    bool event(QEvent *e) override
    {
        const bool result = QTableWidget::event(e);
        if (e->type() == QEvent::Paint) {
            QStyleOptionViewItem option;
            initViewItemOption(&option);
            const QColor gridColor = QColor::fromRgba(
                QRgb(style()->styleHint(QStyle::SH_Table_GridLineColor, &option, this)));
            QPainter painter(this);
            painter.fillRect(0, 0, width(), 1, gridColor);
            painter.fillRect(0, 0, 1, height(), gridColor);
        }
        return result;
    }

    // The table sets the viewport margins to its headers' sizes (here hidden).
    void updateGeometries() override
    {
        if (updating)
            return;
        updating = true;
        QTableWidget::updateGeometries();
        setViewportMargins(1, 1, 0, 0);
        updating = false;
    }

private:
    bool updating = false;
};

// The grid's bold font, 11 pixels high. Where a name is wider than its
// column, the letters move closer together (the height stays), down to one
// and a half pixels less per letter.
QFont FittingFont(const QFont &base, const QStringList &texts, int width)
{
    QFont font = base;
    font.setBold(true);
    font.setPixelSize(11);
    for (qreal spacing = 0; spacing >= -1.5; spacing -= 0.25) {
        font.setLetterSpacing(QFont::AbsoluteSpacing, spacing);
        const QFontMetrics fm(font);
        const bool fits = std::all_of(texts.begin(), texts.end(), [&](const QString &t) {
            return fm.horizontalAdvance(t) <= width;
        });
        if (fits)
            break;
    }
    return font;
}

} // namespace

TComposing::TComposing(TCodeArea &area, const TNameTables &tables, QWidget *parent)
    : QDialog(parent), area(area), tables(tables)
{
    setObjectName(QStringLiteral("Composing"));
    setWindowTitle(QStringLiteral("Composing String"));
    setFixedSize(577, 356);
    setWindowFlag(Qt::MSWindowsFixedSizeDialogHint);

    QFont bold = font();
    bold.setBold(true);
    bold.setPixelSize(13);

    StringGrid1 = new TComposerGrid(this);
    StringGrid1->setObjectName(QStringLiteral("StringGrid1"));
    StringGrid1->move(0, 0);
    StringGrid1->horizontalHeader()->hide();
    StringGrid1->verticalHeader()->hide();
    for (QHeaderView *h : {StringGrid1->horizontalHeader(), StringGrid1->verticalHeader()}) {
        h->setMinimumSectionSize(1);
        h->setSectionResizeMode(QHeaderView::Fixed);
    }
    StringGrid1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    StringGrid1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    StringGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    StringGrid1->setSelectionMode(QAbstractItemView::SingleSelection);
    StringGrid1->setSelectionBehavior(QAbstractItemView::SelectItems);
    StringGrid1->setTabKeyNavigation(false);
    StringGrid1->setAutoScroll(false);
    StringGrid1->setShowGrid(true);
    StringGrid1->setWordWrap(false);
    StringGrid1->setItemDelegate(new TGridDelegate(StringGrid1));
    StringGrid1->installEventFilter(this);
    StringGrid1->viewport()->installEventFilter(this);

    Label1 = new QLabel(QStringLiteral("Resulting String :"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(4, 300, 157, 16);
    Label1->setFont(bold);

    ListBox1 = new QListWidget(this);
    ListBox1->setObjectName(QStringLiteral("ListBox1"));
    ListBox1->setGeometry(4, 320, 361, 20);
    ListBox1->setFont(bold);
    ListBox1->setFrameShape(QFrame::Box);
    ListBox1->setLineWidth(1);
    ListBox1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ListBox1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ListBox1->setFocusPolicy(Qt::NoFocus);
    ListBox1->setEnabled(false);
    auto item = new QListWidgetItem(ListBox1);
    item->setSizeHint(QSize(0, 18));
    // Display only: keep the text readable although the box is disabled.
    item->setForeground(palette().brush(QPalette::Active, QPalette::Text));

    BitBtn1 = new QPushButton(QStringLiteral("OK"), this);
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    BitBtn1->setGeometry(476, 33, 77, 27);
    BitBtn1->setDefault(true);

    BitBtn2 = new QPushButton(QStringLiteral("Clear"), this);
    BitBtn2->setObjectName(QStringLiteral("BitBtn2"));
    BitBtn2->setGeometry(476, 81, 77, 27);
    BitBtn2->setIcon(QIcon::fromTheme(QStringLiteral("edit-clear"),
                                      style()->standardIcon(QStyle::SP_DialogResetButton)));

    BitBtn3 = new QPushButton(QStringLiteral("Cancel"), this);
    BitBtn3->setObjectName(QStringLiteral("BitBtn3"));
    BitBtn3->setGeometry(476, 129, 77, 27);

    connect(BitBtn1, &QPushButton::clicked, this, &TComposing::BitBtn1Click);
    connect(BitBtn2, &QPushButton::clicked, this, &TComposing::BitBtn2Click);
    connect(BitBtn3, &QPushButton::clicked, this, &TComposing::BitBtn3Click);

    setTabOrder(StringGrid1, BitBtn1);
    setTabOrder(BitBtn1, BitBtn2);
    setTabOrder(BitBtn2, BitBtn3);
    Label1->setBuddy(ListBox1);
    NameControls(this);

    // Centred on the screen of the window that opens it.
    PlaceInMiddle(this, parent ? parent->window() : nullptr);
}

void TComposing::FormActivate()
{
    const TGridShape shape = GridShape(area.code_mode);
    StringGrid1->clear();
    StringGrid1->setColumnCount(shape.cols);
    StringGrid1->setRowCount(shape.rows);
    StringGrid1->setFixedHeight(shape.height);
    for (int c = 0; c < shape.cols; ++c)
        StringGrid1->setColumnWidth(c, shape.colWidth + 1);
    StringGrid1->setFixedWidth(shape.width);
    for (int r = 0; r < shape.rows; ++r)
        StringGrid1->setRowHeight(r, shape.rowHeight + 1);

    QStringList bodyTexts;
    for (int c = 0; c < shape.cols; ++c) {
        for (int r = 0; r < shape.rows; ++r) {
            auto cell = new QTableWidgetItem(GridCellText(tables, area.code_mode, c, r));
            if (c < shape.fixedCols || r < shape.fixedRows) {
                // Fixed cells never become current: not enabled, not selectable.
                cell->setFlags(Qt::NoItemFlags);
                cell->setData(kFixedRole, true);
            } else {
                cell->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
                bodyTexts << cell->text();
            }
            StringGrid1->setItem(r, c, cell);
        }
    }
    StringGrid1->setFont(FittingFont(font(), bodyTexts, shape.colWidth - 2));
    // Assistive technology reads a cell's row and column from the (hidden)
    // headers: give them the labels the grid draws, or none where it draws none.
    for (int c = 0; c < shape.cols; ++c) {
        const QString label =
            shape.fixedRows > 0 ? GridCellText(tables, area.code_mode, c, 0) : QString();
        StringGrid1->setHorizontalHeaderItem(c, new QTableWidgetItem(label));
    }
    for (int r = 0; r < shape.rows; ++r) {
        const QString label =
            shape.fixedCols > 0 ? GridCellText(tables, area.code_mode, 0, r) : QString();
        StringGrid1->setVerticalHeaderItem(r, new QTableWidgetItem(label));
    }

    // Open on the first body cell that gives a code when picked.
    int col = shape.fixedCols, row = shape.fixedRows;
    if (IsCodeZeroCell(area.code_mode, col, row))
        ++row;
    StringGrid1->setCurrentCell(row, col);

    ListBox1->item(0)->setText(area.code_text);
    code_pos = ComposeStart(area);
    StringGrid1->setFocus();
}

void TComposing::StringGrid1DblClick() { pick(); }

void TComposing::BitBtn1Click() { accept(); }

void TComposing::BitBtn2Click()
{
    ComposeClear(area, code_pos);
    ListBox1->item(0)->setText(area.code_text);
}

void TComposing::BitBtn3Click() { reject(); }

void TComposing::pick()
{
    const int col = StringGrid1->currentColumn();
    const int row = StringGrid1->currentRow();
    const QTableWidgetItem *cell = StringGrid1->item(row, col);
    if (!cell)
        return;
    switch (ComposePick(area, code_pos, cell->text(), col, row)) {
    case TPickResult::Picked:
        ListBox1->item(0)->setText(area.code_text);
        break;
    case TPickResult::Full: {
        QMessageBox box(QMessageBox::Critical, QStringLiteral("Error"),
                        QStringLiteral("Too Many Characters!"), QMessageBox::Ok, this);
        box.exec();
        break;
    }
    case TPickResult::Ignored:
        break;
    }
}

void TComposing::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // A spontaneous show (the window restored by the window system) is not a
    // new showing.
    if (!event->spontaneous())
        FormActivate();
}

bool TComposing::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == StringGrid1->viewport()) {
        if (event->type() == QEvent::MouseButtonDblClick) {
            auto me = static_cast<QMouseEvent *>(event);
            if (me->button() != Qt::LeftButton)
                return false;
            // A body cell becomes current (its first click already did so);
            // a fixed cell leaves the current cell as it was.
            const QModelIndex index = StringGrid1->indexAt(me->position().toPoint());
            if (index.isValid() && (index.flags() & Qt::ItemIsEnabled))
                StringGrid1->setCurrentCell(index.row(), index.column());
            StringGrid1DblClick();
            return true;
        }
    } else if (watched == StringGrid1 && event->type() == QEvent::KeyPress) {
        auto ke = static_cast<QKeyEvent *>(event);
        const QString text = ke->text();
        if (text == QLatin1String(" ")) {
            pick();
            return true;
        }
        // Other characters do nothing (no search by typing); keys without a
        // printable character (arrows, Enter, Esc, Tab) keep their meaning.
        if (!text.isEmpty() && text.at(0).isPrint())
            return true;
    }
    return QDialog::eventFilter(watched, event);
}

bool EditCodeField(QWidget *parent, const TNameTables &tables, TCodeArea &area, TCodeField *field,
                   quint8 *store, int n, qint16 mode, const QString &title)
{
    // The composer writes a terminator at code_buf[n], so n stays below the buffer size.
    Q_ASSERT(n >= 0 && n < int(area.code_buf.size()));
    n = qBound(0, n, int(area.code_buf.size()) - 1);
    TComposing composer(area, tables, parent);
    std::copy(store, store + n, area.code_buf.begin());
    area.code_max = qint16(n);
    area.code_mode = mode;
    area.code_text = field->text();
    composer.setWindowTitle(title);
    if (composer.exec() != QDialog::Accepted)
        return false;
    field->setText(area.code_text);
    std::copy(area.code_buf.begin(), area.code_buf.begin() + n, store);
    return true;
}
