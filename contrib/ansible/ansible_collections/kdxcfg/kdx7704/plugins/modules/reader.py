# -*- coding: utf-8 -*-
# Copyright (c) 2026 kdxcfg developers
# MIT License (see https://opensource.org/licenses/MIT)
# SPDX-License-Identifier: MIT
# An Ansible module that keeps the KDX 7704 readers of a host as a setup says,
# through kdxctl on that host.

from __future__ import (absolute_import, division, print_function)
__metaclass__ = type

DOCUMENTATION = r'''
---
module: reader
short_description: Keep the setup of KDX 7704 card readers as a setup says
description:
  - Puts a setup into the KDX 7704 readers attached to the host, through
    C(kdxctl apply --json) on the host. kdxctl reads each reader first and
    writes it only where it differs, then reads the written bytes back.
  - The setup is given in one of three ways. I(settings) names some settings
    by their keys, as the task's own parameters; they are put on top of what
    each reader holds, and every other setting stays as it is. I(src) is a
    setup file on the host, a C(.KDX) file or a text setup (TOML or JSON, told
    apart by their content). I(content) is the text of a setup, handed over
    from the controller (for instance with C(lookup('file', ...))).
  - A text setup or I(settings) that names only some settings changes only
    those, on top of the reader; a C(.KDX) file or a complete text setup
    fixes all 80 bytes.
  - A reader already as the setup says is not written to (one read costs it);
    the task is then C(ok), otherwise C(changed). Any reader that fails makes
    the task C(failed), with each failing port's message; the other readers
    are still done, and C(changed) says whether any was written.
  - In check mode the module runs C(kdxctl verify --json) instead, which only
    reads, and reports C(changed) where a reader differs from the setup.
  - >-
    With C(--diff), each reader that differs (or differed, before it was
    written) shows its settings before and after, one setting a line, in the
    words of C(kdxctl show), for instance C(Buzzer Volume : Medium).
options:
  settings:
    description:
      - Settings by their keys, as C(kdxctl export) writes them (the README
        lists every key and its values), each with its value as the window
        shows it. For instance C(buzzer_volume) as C(Medium),
        C(inter_character_delay) as C(10), C(direct_scan_code) as C(On),
        C(prefix_code) as C([STX] [A]), C(format1.field2.length) as C(5).
      - YAML's booleans are taken as C(On) (C(true), and so unquoted C(yes)
        and C(on)) and C(Off) (C(false), C(no), C(off)); on/off settings take
        them so, and so does C(buzzer_volume), whose values include C(Off).
        A setting that has no C(On) or C(Off) value fails with kdxctl's line
        and a hint to quote the value. A code sequence also takes a list of
        its code numbers.
      - A key with dots may also be given as nested mappings, C(format1)
        holding C(field2) holding C(length), as in a TOML text setup.
      - C(interface) (C(KBD Wedge) or C(RS232)) states the interface in which
        the names of code sequences are given, as in a text setup; it is not
        a setting of the reader. In KBD Wedge, names of the prefix, interfix,
        postfix and additional fields depend on C(direct_scan_code), which is
        then to be given too (or the codes as numbers).
      - Only the settings named are written; the rest of each reader's setup
        stays as it is. kdxctl checks the keys and values and names the first
        one it cannot take (with the nearest key, or the values it takes), and
        then no reader is written to.
    type: dict
  src:
    description:
      - A setup file on the host, either a C(.KDX) file (80 numbers) or a text
        setup (TOML, or one JSON object, as C(kdxctl export) writes them).
      - C(-) is refused (it would be the module's own standard input); give
        the text as I(content) instead.
    type: path
  content:
    description:
      - The text of a setup (TOML, JSON, or the 80 numbers of a C(.KDX)
        file), from the controller. It is passed to kdxctl in a private
        temporary file (mode 0600) in the module's own temporary folder on
        the host, which Ansible removes when the task ends.
    type: str
  port:
    description:
      - The readers' serial devices (paths, /dev/serial/by-id names, or bare
        names like C(ttyUSB0)).
      - One of I(port) and I(all) is needed. (Without either, kdxctl would
        try COM1 to COM4 of the host, one of which may be the till's own
        printer.)
    type: list
    elements: str
  all:
    description:
      - Every port on which a reader answers the probe.
      - A port without a reader, or one that another program holds (the
        till's own program, say), is left out; the ones another program
        holds are returned in RV(skipped_ports) and named in RV(msg) and a
        warning. I(readers) says how many readers the host must have.
    type: bool
    default: false
  readers:
    description:
      - With I(all), how many readers at least the host must have. Fewer is a
        failure that names the readers found and the ports passed over (the
        readers found are still done).
      - C(0) lets a host without any reader be C(ok).
      - Left out, one reader at least (kdxctl's own rule).
    type: int
  backup:
    description:
      - Before a reader is written, its setup as read is saved on the host in
        a C(.KDX) file, so that the change can be undone (with I(src) set to
        that file). The file is named after the reader's
        /dev/serial/by-id name (or its device's name when it has none) in
        I(backup_dir), with the process number and the time, as Ansible's own
        modules name their backups, for instance
        C(/var/backups/kdxcfg/ttyUSB0.KDX.4211.2027-01-01@18:49:03~).
      - It costs one more read of each reader. A reader that was not written
        keeps no backup. A reader whose setup cannot be read first is not
        written to, and the task fails.
      - Not in check mode, which writes nothing.
    type: bool
    default: false
  backup_dir:
    description: The folder of the backups (made when missing).
    type: path
    default: /var/backups/kdxcfg
  kdxctl:
    description:
      - The kdxctl program to run (a name looked up in C(PATH), or a path).
      - Left out or null, C(kdxctl) from C(PATH).
    type: str
    default: kdxctl
requirements:
  - kdxctl (from kdxcfg) on the host, a version that reads text setups (it
    has C(kdxctl export)).
  - python3 on the host.
  - The user Ansible becomes may open the readers' serial devices (root, or a
    member of the devices' group, usually C(dialout)).
extends_documentation_fragment:
  - action_common_attributes
attributes:
  check_mode:
    support: full
    details: Runs C(kdxctl verify), which only reads the readers.
  diff_mode:
    support: full
    details: Each reader that differs shows its differing settings before
      and after, one a line, in words.
  platform:
    support: full
    platforms: posix
notes:
  - Exactly one of I(settings), I(src) and I(content) is given, and one of
    I(port) and I(all).
  - A port that the user Ansible becomes may not open fails with what
    C(kdxctl ports) says of it (the device's group and the C(adduser) line)
    and the other remedy, C(become=true).
  - Readers are done at the same time, one kdxctl run for all the ports of a
    host; one reader failing never stops or spoils the others.
  - An interrupted or failed write leaves the reader with part of the new
    setup; run the task again.
author:
  - kdxcfg developers (@kdxcfg)
'''

EXAMPLES = r'''
- name: Tills read cards as the shop's setup says
  kdxcfg.kdx7704.reader:
    src: /etc/kdx/shop.KDX
    port:
      - /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0

- name: The buzzer is quiet and the reader sends STX before the card data
  kdxcfg.kdx7704.reader:
    settings:
      buzzer_volume: Minimum
      transmit_start_stop_characters: true
      interface: RS232          # the code names below are ASCII's
      prefix_code: "[STX]"
      format1:
        min_length: 8
    all: true

- name: Two readers on each till, their old setups kept
  kdxcfg.kdx7704.reader:
    src: /etc/kdx/shop.KDX
    all: true
    readers: 2
    backup: true
  register: tills

- name: The setup kept in the playbook's repository
  kdxcfg.kdx7704.reader:
    content: "{{ lookup('file', 'setups/shop.toml') }}"
    port: [ttyUSB0]
'''

RETURN = r'''
changed:
  description: Some reader was written to (also when it then failed), or in
    check mode, some reader differs from the setup.
  returned: always
  type: bool
rc:
  description: kdxctl's exit status. 0 done (in check mode, every reader
    equal), 1 in check mode some reader differs, 2 usage error, 3 no port or
    no reader, 4 communication error, 5 file error (also a setup that cannot
    be read), 130 and 143 interrupted.
  returned: when kdxctl ran
  type: int
  sample: 0
ports:
  description: kdxctl's report of each port, in the order given.
  returned: when kdxctl ran
  type: list
  elements: dict
  contains:
    device:
      description: The serial device.
      type: str
      sample: /dev/ttyUSB0
    by_id:
      description: Its name in /dev/serial/by-id, or null.
      type: str
    outcome:
      description: ok, different (check mode), mismatch, no-port, no-reader,
        communication-error, file-error or interrupted.
      type: str
      sample: ok
    changed:
      description: This reader was written to (also a partial write).
      type: bool
    error:
      description: One line, what went wrong and what to do; null when nothing did.
      type: str
    phase:
      description: On failure, what the port was doing (probe, read, write, read-back).
      type: str
    address:
      description: On failure, the exchange that failed (0 to 79, 80 the closing command).
      type: int
    bytes_written:
      description: How many bytes were written to this reader; only those that
        differed from what it held (all 80 for a reader that could not be
        compared), 0 for a reader already as the setup says and in check mode.
      type: int
      sample: 1
    differences:
      description:
        - The settings in which the setup and the reader (as it was read)
          differ, in words (I(setting), I(file), I(reader)) and by key
          (I(key)), with their values under the keys a setup takes, as the
          reader was (I(before)) and as the setup has it (I(after)).
        - The I(after) objects put together are I(settings) that make the
          reader as the setup says; the I(before) objects, as it was.
      type: list
      elements: dict
      sample: [{"setting": "Buzzer Volume", "file": "Medium", "reader": "Off",
                "key": "buzzer_volume", "before": {"buzzer_volume": "Off"},
                "after": {"buzzer_volume": "Medium"}}]
    mismatches:
      description: Addresses that read back otherwise than written, with the
        settings they hold.
      type: list
      elements: dict
    backup_file:
      description: With I(backup), where this reader's setup before it was
        written is kept; only for readers written.
      type: str
bytes_written:
  description: How many bytes the task wrote to the readers, all ports
    together (kdxctl apply writes only the bytes that differ).
  returned: when kdxctl ran
  type: int
  sample: 1
skipped_ports:
  description:
    - The ports that I(all) passed over because another program holds them
      (each got no byte), as kdxctl reports them (its C(skipped); Ansible
      keeps that name for a task it skipped).
  returned: when kdxctl ran
  type: list
  elements: dict
  contains:
    device:
      description: The serial device.
      type: str
    com:
      description: Null with I(all) (its COM number otherwise).
      type: int
    why:
      description: Why, starting C(busy:) and naming who holds it.
      type: str
      sample: "busy: held by 812 (tillpos)"
merged:
  description: Ports given under several names of one device, each used
    once, under the first name given.
  returned: when kdxctl ran
  type: list
  elements: dict
  contains:
    device:
      description: The device.
      type: str
    names:
      description: The names given for it.
      type: list
      elements: str
backup_file:
  description: With I(backup), the file that holds the setup of the reader
    written before it was written (of the first, when several were; each
    one's is in its RV(ports) entry).
  returned: when a reader was written with I(backup)
  type: str
  sample: /var/backups/kdxcfg/ttyUSB0.KDX.4211.2027-01-01@18:49:03~
msg:
  description: kdxctl's summary line (with the ports passed over, if any),
    or on failure each failing port's message.
  returned: always
  type: str
cmd:
  description: The kdxctl command line that was run.
  returned: when kdxctl ran
  type: list
  elements: str
stderr:
  description: What kdxctl wrote to its standard error (error lines).
  returned: when kdxctl ran
  type: str
diff:
  description: With C(--diff), one entry for each reader that differs, its
    settings before (as read) and after (as the setup says).
  returned: in diff mode
  type: list
  elements: dict
  sample:
    - before_header: "reader /dev/ttyUSB0"
      after_header: "settings"
      before: "Buzzer Volume : Off\n"
      after: "Buzzer Volume : Medium\n"
'''


import json
import os
import re
import tempfile
import time

from ansible.module_utils.basic import AnsibleModule
from ansible.module_utils.common.text.converters import to_bytes
from ansible_collections.kdxcfg.kdx7704.plugins.module_utils.kdxctl import (
    kdx_text, kdxctl_program, run_json, with_permission_hints)

# What kdxctl says of a value that YAML made a boolean (it takes true and
# false only for on/off settings), and of the key it names.
BOOLEAN_HINT = ('; YAML read an unquoted yes, no, on, off, true or false as a boolean: '
                'quote the value')


def words(differences, side):
    return ''.join(('%s : %s' % (d.get('setting'), d.get(side))).rstrip() + '\n'
                   for d in differences)


def window_words(settings):
    """The settings with YAML's booleans as the window's On and Off, which
    on/off settings take and which buzzer_volume has among its values; and the
    dotted keys of the values that were booleans."""
    booleans = set()

    def walk(value, key):
        if isinstance(value, bool):
            booleans.add(key)
            return 'On' if value else 'Off'
        if isinstance(value, dict):
            return dict((k, walk(v, '%s.%s' % (key, k) if key else str(k)))
                        for k, v in value.items())
        if isinstance(value, list):
            return [walk(v, key) for v in value]
        return value
    return walk(settings, ''), booleans


def private_file(module, text, name):
    """TEXT in a file only this user may read (mkstemp makes it 0600), in the
    module's temporary folder, which Ansible removes when the module ends."""
    fd, path = tempfile.mkstemp(prefix='kdx-', suffix='-' + name, dir=module.tmpdir)
    with os.fdopen(fd, 'wb') as f:
        f.write(to_bytes(text, errors='surrogate_or_strict'))
    return path


def port_arguments(ports, everything):
    args = []
    for port in ports:
        args += ['--port', port]
    if everything:
        args.append('--all')
    return args


def backup_readers(module, program, port_args):
    """Reads every reader and keeps its setup in a backup file. Returns
    kdxctl's report of the read and the backup file of each device."""
    rc, report, err = run_json(module, [program, 'read', '--json'] + port_args)
    ports = report.get('ports') or []
    directory = module.params['backup_dir']
    files = {}
    if ports and not os.path.isdir(directory):
        try:
            os.makedirs(directory, 0o755)
        except OSError as e:
            module.fail_json(msg='backup_dir: cannot make %s: %s' % (directory, e),
                             changed=False, rc=rc, ports=ports)
    stamp = time.strftime('%Y-%m-%d@%H:%M:%S~')
    for port in ports:
        if port.get('outcome') != 'ok' or len(port.get('image') or []) != 80:
            continue
        name = os.path.basename(port.get('by_id') or port['device']) or 'reader'
        path = os.path.join(directory, '%s.KDX.%d.%s' % (name, os.getpid(), stamp))
        n = 1
        while path in files.values() or os.path.lexists(path):
            n += 1
            path = os.path.join(directory, '%s-%d.KDX.%d.%s' % (name, n, os.getpid(), stamp))
        fd, temporary = tempfile.mkstemp(prefix='.kdx-backup-', dir=directory)
        with os.fdopen(fd, 'w') as f:
            f.write(kdx_text(port['image']))
        os.chmod(temporary, 0o644)
        module.atomic_move(temporary, path)
        files[port['device']] = path
    return rc, report, err, files


def passed_over(skipped):
    return ', '.join('%s (%s)' % (s.get('device'), s.get('why')) for s in skipped)


def main():
    module = AnsibleModule(
        argument_spec=dict(
            settings=dict(type='dict'),
            src=dict(type='path'),
            content=dict(type='str'),
            port=dict(type='list', elements='str'),
            all=dict(type='bool', default=False),
            readers=dict(type='int'),
            backup=dict(type='bool', default=False),
            backup_dir=dict(type='path', default='/var/backups/kdxcfg'),
            kdxctl=dict(type='str', default='kdxctl'),
        ),
        mutually_exclusive=[('settings', 'src', 'content'), ('port', 'all')],
        required_one_of=[('settings', 'src', 'content'), ('port', 'all')],
        supports_check_mode=True,
    )
    p = module.params
    if not p['port'] and not p['all']:
        module.fail_json(msg='port or all: true is needed; without them kdxctl would try '
                             'COM1 to COM4 of the host, one of which may be its printer')
    if p['readers'] is not None and (not p['all'] or p['readers'] < 0):
        module.fail_json(msg='readers: a number from 0 up, with all: true')
    if p['src'] == '-':
        module.fail_json(msg='src: "-" would be the module\'s own standard input; '
                             'give the text of the setup as content')
    program = kdxctl_program(module)
    command = 'verify' if module.check_mode else 'apply'

    # kdxctl tells a .KDX, TOML and JSON apart by their content.
    booleans = set()
    if p['settings'] is not None:
        settings, booleans = window_words(p['settings'])
        label = 'settings'
        source = private_file(module, json.dumps(settings, ensure_ascii=False), 'settings.json')
    elif p['content'] is not None:
        label = 'content'
        source = private_file(module, p['content'], 'content')
    else:
        source = label = p['src']
    args = [program, command, source, '--json']
    # The words of the differences in the interface the settings name their
    # codes in.
    if p['settings'] is not None and \
            str(p['settings'].get('interface', '')).strip().lower() == 'rs232':
        args.append('--rs232')
    port_args = port_arguments(p['port'] or [], p['all'])

    # The backup: the readers read first, and only those read are written,
    # by their devices.
    backups = {}
    before = {}
    if p['backup'] and not module.check_mode:
        rc, before, err, backups = backup_readers(module, program, port_args)
        unread = [x for x in before.get('ports') or [] if x.get('outcome') != 'ok']
        if unread or (rc != 0 and not (rc == 3 and p['all'] and not before.get('ports'))):
            errors = ['%s: %s' % (x.get('device'), x.get('error')) for x in unread] or \
                [str(before.get('error') or err.strip() or 'kdxctl read ended with %d' % rc)]
            for path in backups.values():
                os.remove(path)
            for x in before.get('ports') or []:
                x.pop('image', None)
                x.pop('file', None)
            module.fail_json(msg='no reader was written, as no backup could be made of '
                                 'every one: ' + '; '.join(errors),
                             changed=False, rc=rc, cmd=[program, 'read', '--json'] + port_args,
                             stderr=err, ports=with_permission_hints(module, program, unread),
                             skipped_ports=before.get('skipped') or [],
                             merged=before.get('merged') or [])
        if before.get('ports'):
            port_args = port_arguments([x['device'] for x in before['ports']], False)
    args += port_args

    rc, report, err = run_json(module, args)
    ports = report.get('ports') or []
    with_permission_hints(module, program, ports)
    skipped = report.get('skipped') or before.get('skipped') or []
    merged = report.get('merged') or before.get('merged') or []
    result = dict(ports=ports, rc=rc, cmd=args, stderr=err, skipped_ports=skipped, merged=merged,
                  bytes_written=sum(int(x.get('bytes_written') or 0) for x in ports))

    for x in ports:
        path = backups.pop(x.get('device'), None)
        if path and x.get('changed'):
            x['backup_file'] = path
            result.setdefault('backup_file', path)
        elif path:
            os.remove(path)
    for path in backups.values():
        os.remove(path)

    if module._diff:
        result['diff'] = [
            dict(before_header='reader %s' % x.get('device'),
                 after_header=label,
                 before=words(x['differences'], 'reader'),
                 after=words(x['differences'], 'file'))
            for x in ports if x.get('differences')]

    if module.check_mode:
        changed = any(x.get('outcome') == 'different' for x in ports)
    else:
        changed = bool(report.get('changed')) or any(x.get('changed') for x in ports)

    for s in skipped:
        module.warn('%s passed over: %s' % (s.get('device'), s.get('why')))
    over = '; passed over: %s' % passed_over(skipped) if skipped else ''

    wanted = p['readers']
    if p['all'] and wanted is not None and len(ports) < wanted:
        module.fail_json(msg='%d readers wanted, %d found (%s)%s' % (
            wanted, len(ports), ', '.join(x.get('device') for x in ports) or 'none',
            over or '; no other port was held by another program'),
            changed=changed, **result)
    if p['all'] and wanted == 0 and rc == 3 and not ports:
        module.exit_json(changed=False, failed=False,
                         msg='0 readers: none answers, none wanted' + over, **result)

    # verify: 1 = a reader differs, which in check mode is a change to come.
    differ = module.check_mode and rc == 1
    if rc != 0 and not differ:
        errors = ['%s: %s' % (x.get('device'), x.get('error'))
                  for x in ports if x.get('error')]
        if not errors and report.get('error'):
            errors = [str(report['error'])]
        if not errors:
            errors = [line for line in err.splitlines() if line.strip()] or [
                'kdxctl %s ended with status %d' % (command, rc)]
        # A fault in a setup that came in a file of the module's is named
        # after the parameter it came from. The places in settings are those
        # of the JSON text made of them, of no use to the user.
        if label != source:
            place = re.compile(r'^(kdxctl: )?' + re.escape(source) + r':(\d+:\d+:)?')
            errors = [place.sub(lambda m: label + ':' + (m.group(2) or '')
                                if label == 'content' else 'settings:', e) for e in errors]
        key = re.compile(r'^settings: ([^:]+): ')
        errors = [e + BOOLEAN_HINT if key.match(e) and key.match(e).group(1) in booleans else e
                  for e in errors]
        module.fail_json(msg='; '.join(errors) + over, changed=changed, **result)

    # Ansible takes a result with a non-zero rc for a failure unless it says
    # otherwise: in check mode rc 1 is a change to come.
    module.exit_json(changed=changed, failed=False, msg=report.get('summary', '') + over,
                     **result)


if __name__ == '__main__':
    main()
