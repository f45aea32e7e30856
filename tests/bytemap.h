/*
 * Describes an 80-byte configuration image as a flat table, one row per setting, saying which byte
 * and bits hold it, what kind of value it is and which texts stand for it. TRow is the shape of a
 * row and Rows() hands out the single table, built on first use and not changed afterwards. A row
 * finds its bits through address, mask and length together; kind then decides how detail is to be
 * read. Nothing here reads or writes an image, so a test applies these numbers to its own image or
 * compares them with another table.
 */
#pragma once

// The settings of the configuration image written out by hand from the
// reader's byte tables, apart from the program's own settings table: the
// tests compare that table, and what show and diff name, with this one.

#include <vector>

namespace bytemap {

// A plain aggregate without constructors, so the rows below fill it by position. The order of the
// members is therefore part of the table: address, mask and length are neighbouring ints, and
// swapping two of them here or in a row still compiles but points at other bits. The strings are
// bare pointers to literals, so they need no freeing, and comparing them with == would compare
// addresses and not text. For kinds 'b', 't' and 'u' detail is an empty string, not null.
struct TRow {
    // Unique over the whole table, which makes it the member to look a row up by. Settings of an
    // editing format carry a dotted path, such as format1.field2.length; the general ones have no
    // dot.
    const char *key;
    // Not unique: the three unused rows share "Unused Bits". Settings of a format repeat the
    // format, and the field where there is one, because the name has to make sense on its own, as
    // in "Format 1 Max Length".
    const char *name;    // as show and diff name it
    // Shorter than the name and repeated between formats and fields: "Max Length :" stands for
    // both format1.max_length and format2.max_length, so a caption alone does not identify a
    // setting. The " :" belongs to the text; on/off rows and the transmission sequences go without
    // it. Unused rows have an empty caption.
    const char *caption; // as the window shows it
    // 'b' on/off, 'c' choice, 'd' a field's division (a view of its length
    // bits), 'n' number, 's' code sequence, 't' transmission sequence, 'u' unused
    char kind;
    // Offset of the setting's first byte in the image, counted from 0, so it runs from 0 to 79.
    // Several rows may share an address when their masks differ: bytes 1, 14 and 79 are each split
    // among on/off bits and others.
    int address;
    // Applied to the byte at address. On/off and unused rows have exactly one bit set, and the bit
    // numbers in the unused keys count from the lowest bit as 0, so bit3 is 0x08. Buzzer volume
    // has 0x30, two bits and thus four values for its four names: 0x20 shifted down by 4 is 2,
    // "Medium". A field length has 0x7F, which leaves 0x80 of the same byte to the terminating
    // string switch. Rows longer than one byte carry 0xFF.
    int mask;   // the bits of a one-byte setting (0xFF: the whole byte)
    // The setting takes the bytes from address to address + length - 1. The transmission sequence
    // of format 1, at 46 with length 5, ends at byte 50, and format 2 goes on with its first field
    // at 51.
    int length; // bytes
    // choices: the names by value, "|" between; numbers: the window's range;
    // code sequences: "interface" or "card characters"
    const char *detail;
};

// Returns a reference to one table shared by every file that includes this header, since a static
// inside an inline function exists once per program. Bind the result to a reference to avoid
// copying the vector.
inline const std::vector<TRow> &Rows()
{
    // Built on the first call. Leaving out the 'd' rows, the masks cover each bit of bytes 0 to 79
    // exactly once; byte 79, for example, is 0x43 for format 1, 0x8C for format 2 and 0x30 unused.
    // The unused rows are needed for that to add up. A 'd' row repeats the address and mask of the
    // length row after it, so a check for overlaps must skip that kind. Rows are grouped by topic
    // and not sorted by address: the maximum length at 16 comes before the minimum at 15.
    static const std::vector<TRow> rows = {
        {"buzzer_volume", "Buzzer Volume", "Buzzer Volume :", 'c', 1, 0x30, 1,
         "Off|Minimum|Medium|Maximum"},
        {"inter_character_delay", "Inter-Character Delay", "Inter-Character Delay :", 'n', 0, 0xFF,
         1, "0..200"},
        {"capital_lock_auto_detection", "Capital Lock Auto-Detection",
         "Capital Lock Auto-Detection", 'b', 1, 0x01, 1, ""},
        {"transmit_start_stop_characters", "Transmit Start/Stop Characters",
         "Transmit Start/Stop Characters", 'b', 1, 0x02, 1, ""},
        {"reverse_track_alignment", "Reverse Track Alignment", "Reverse Track Alignment", 'b', 1,
         0x04, 1, ""},
        {"direct_scan_code", "Direct Scan Code", "Direct Scan Code", 'b', 1, 0x40, 1, ""},
        {"transmit_no_read_message", "Transmit No Read Message", "Transmit No Read Message", 'b',
         1, 0x08, 1, ""},
        {"decode_usa_driver_license", "Decode USA Driver License", "Decode USA Driver License",
         'b', 14, 0x80, 1, ""},
        {"decode_jis_ii_magnetic_card", "Decode JIS II Magnetic Card",
         "Decode JIS II Magnetic Card", 'b', 1, 0x80, 1, ""},
        {"enable_track1_reading", "Enable Track 1 Reading", "Enable Track 1 Reading", 'b', 14, 0x10,
         1, ""},
        {"enable_track2_reading", "Enable Track 2 Reading", "Enable Track 2 Reading", 'b', 14, 0x20,
         1, ""},
        {"enable_track3_reading", "Enable Track 3 Reading", "Enable Track 3 Reading", 'b', 14, 0x40,
         1, ""},
        {"prefix_code", "Prefix Code", "Prefix Code :", 's', 2, 0xFF, 4, "interface"},
        {"interfix_code", "Interfix Code", "Interfix Code :", 's', 6, 0xFF, 4, "interface"},
        {"postfix_code", "Postfix Code", "Postfix Code :", 's', 10, 0xFF, 4, "interface"},
        {"exclusive_data_editing", "Exclusive Data Editing", "Exclusive Data Editing", 'b', 14,
         0x01, 1, ""},
        {"enable_editing_format1", "Enable Editing Format 1", "Enable Editing Format 1", 'b', 14,
         0x02, 1, ""},
        {"enable_editing_format2", "Enable Editing Format 2", "Enable Editing Format 2", 'b', 14,
         0x04, 1, ""},

        {"format1.single_track", "Format 1 Single Track", "Single Track", 'b', 79, 0x01, 1, ""},
        {"format1.dual_track", "Format 1 Dual Track", "Dual Track", 'b', 79, 0x02, 1, ""},
        {"format1.three_track", "Format 1 Three Track", "Three Track", 'b', 79, 0x40, 1, ""},
        {"format1.max_length", "Format 1 Max Length", "Max Length :", 'n', 16, 0xFF, 1, "0..255"},
        {"format1.min_length", "Format 1 Min Length", "Min Length :", 'n', 15, 0xFF, 1, "0..255"},
        {"format1.matching_string", "Format 1 Matching String", "Matching String :", 's', 17, 0xFF,
         3, "card characters"},
        {"format1.matching_location", "Format 1 Matching Location", "Matching Location :", 'n', 77,
         0xFF, 1, "0..255"},
        {"format1.field1.divide", "Format 1 Field 1 Devide Field by", "Devide Field by :", 'd', 25,
         0x7F, 1, "Terminating String|Length"},
        {"format1.field1.length", "Format 1 Field 1 Field Length", "Field Length :", 'n', 25, 0x7F,
         1, "0..127"},
        {"format1.field1.terminating_string", "Format 1 Field 1 Field Terminating String",
         "Field Terminating String :", 's', 26, 0xFF, 2, "card characters"},
        {"format1.field1.include_terminating_string", "Format 1 Field 1 Include Terminating String",
         "Include Terminating String", 'b', 25, 0x80, 1, ""},
        {"format1.field2.divide", "Format 1 Field 2 Devide Field by", "Devide Field by :", 'd', 28,
         0x7F, 1, "Terminating String|Length"},
        {"format1.field2.length", "Format 1 Field 2 Field Length", "Field Length :", 'n', 28, 0x7F,
         1, "0..127"},
        {"format1.field2.terminating_string", "Format 1 Field 2 Field Terminating String",
         "Field Terminating String :", 's', 29, 0xFF, 2, "card characters"},
        {"format1.field2.include_terminating_string", "Format 1 Field 2 Include Terminating String",
         "Include Terminating String", 'b', 28, 0x80, 1, ""},
        {"format1.field3.divide", "Format 1 Field 3 Devide Field by", "Devide Field by :", 'd', 31,
         0x7F, 1, "Terminating String|Length"},
        {"format1.field3.length", "Format 1 Field 3 Field Length", "Field Length :", 'n', 31, 0x7F,
         1, "0..127"},
        {"format1.field3.terminating_string", "Format 1 Field 3 Field Terminating String",
         "Field Terminating String :", 's', 32, 0xFF, 2, "card characters"},
        {"format1.field3.include_terminating_string", "Format 1 Field 3 Include Terminating String",
         "Include Terminating String", 'b', 31, 0x80, 1, ""},
        {"format1.field4.divide", "Format 1 Field 4 Devide Field by", "Devide Field by :", 'd', 34,
         0x7F, 1, "Terminating String|Length"},
        {"format1.field4.length", "Format 1 Field 4 Field Length", "Field Length :", 'n', 34, 0x7F,
         1, "0..127"},
        {"format1.field4.terminating_string", "Format 1 Field 4 Field Terminating String",
         "Field Terminating String :", 's', 35, 0xFF, 2, "card characters"},
        {"format1.field4.include_terminating_string", "Format 1 Field 4 Include Terminating String",
         "Include Terminating String", 'b', 34, 0x80, 1, ""},
        {"format1.additional_field1", "Format 1 Additional field 1", "Additional field 1 :", 's',
         37, 0xFF, 3, "interface"},
        {"format1.additional_field2", "Format 1 Additional field 2", "Additional field 2 :", 's',
         40, 0xFF, 3, "interface"},
        {"format1.additional_field3", "Format 1 Additional field 3", "Additional field 3 :", 's',
         43, 0xFF, 3, "interface"},
        {"format1.transmission_sequence", "Format 1 Field Transmission Sequence",
         "Field Transmission Sequence", 't', 46, 0xFF, 5, ""},

        {"format2.single_track", "Format 2 Single Track", "Single Track", 'b', 79, 0x04, 1, ""},
        {"format2.dual_track", "Format 2 Dual Track", "Dual Track", 'b', 79, 0x08, 1, ""},
        {"format2.three_track", "Format 2 Three Track", "Three Track", 'b', 79, 0x80, 1, ""},
        {"format2.max_length", "Format 2 Max Length", "Max Length :", 'n', 21, 0xFF, 1, "0..255"},
        {"format2.min_length", "Format 2 Min Length", "Min Length :", 'n', 20, 0xFF, 1, "0..255"},
        {"format2.matching_string", "Format 2 Matching String", "Matching String :", 's', 22, 0xFF,
         3, "card characters"},
        {"format2.matching_location", "Format 2 Matching Location", "Matching Location :", 'n', 78,
         0xFF, 1, "0..255"},
        {"format2.field1.divide", "Format 2 Field 1 Devide Field by", "Devide Field by :", 'd', 51,
         0x7F, 1, "Terminating String|Length"},
        {"format2.field1.length", "Format 2 Field 1 Field Length", "Field Length :", 'n', 51, 0x7F,
         1, "0..127"},
        {"format2.field1.terminating_string", "Format 2 Field 1 Field Terminating String",
         "Field Terminating String :", 's', 52, 0xFF, 2, "card characters"},
        {"format2.field1.include_terminating_string", "Format 2 Field 1 Include Terminating String",
         "Include Terminating String", 'b', 51, 0x80, 1, ""},
        {"format2.field2.divide", "Format 2 Field 2 Devide Field by", "Devide Field by :", 'd', 54,
         0x7F, 1, "Terminating String|Length"},
        {"format2.field2.length", "Format 2 Field 2 Field Length", "Field Length :", 'n', 54, 0x7F,
         1, "0..127"},
        {"format2.field2.terminating_string", "Format 2 Field 2 Field Terminating String",
         "Field Terminating String :", 's', 55, 0xFF, 2, "card characters"},
        {"format2.field2.include_terminating_string", "Format 2 Field 2 Include Terminating String",
         "Include Terminating String", 'b', 54, 0x80, 1, ""},
        {"format2.field3.divide", "Format 2 Field 3 Devide Field by", "Devide Field by :", 'd', 57,
         0x7F, 1, "Terminating String|Length"},
        {"format2.field3.length", "Format 2 Field 3 Field Length", "Field Length :", 'n', 57, 0x7F,
         1, "0..127"},
        {"format2.field3.terminating_string", "Format 2 Field 3 Field Terminating String",
         "Field Terminating String :", 's', 58, 0xFF, 2, "card characters"},
        {"format2.field3.include_terminating_string", "Format 2 Field 3 Include Terminating String",
         "Include Terminating String", 'b', 57, 0x80, 1, ""},
        {"format2.field4.divide", "Format 2 Field 4 Devide Field by", "Devide Field by :", 'd', 60,
         0x7F, 1, "Terminating String|Length"},
        {"format2.field4.length", "Format 2 Field 4 Field Length", "Field Length :", 'n', 60, 0x7F,
         1, "0..127"},
        {"format2.field4.terminating_string", "Format 2 Field 4 Field Terminating String",
         "Field Terminating String :", 's', 61, 0xFF, 2, "card characters"},
        {"format2.field4.include_terminating_string", "Format 2 Field 4 Include Terminating String",
         "Include Terminating String", 'b', 60, 0x80, 1, ""},
        {"format2.additional_field1", "Format 2 Additional field 1", "Additional field 1 :", 's',
         63, 0xFF, 3, "interface"},
        {"format2.additional_field2", "Format 2 Additional field 2", "Additional field 2 :", 's',
         66, 0xFF, 3, "interface"},
        {"format2.additional_field3", "Format 2 Additional field 3", "Additional field 3 :", 's',
         69, 0xFF, 3, "interface"},
        {"format2.transmission_sequence", "Format 2 Field Transmission Sequence",
         "Field Transmission Sequence", 't', 72, 0xFF, 5, ""},

        {"unused.byte14_bit3", "Unused Bits", "", 'u', 14, 0x08, 1, ""},
        {"unused.byte79_bit4", "Unused Bits", "", 'u', 79, 0x10, 1, ""},
        {"unused.byte79_bit5", "Unused Bits", "", 'u', 79, 0x20, 1, ""},
    };
    // The vector lives until the program exits and is const, so pointers and references to its
    // rows stay valid between calls.
    return rows;
}

} // namespace bytemap
