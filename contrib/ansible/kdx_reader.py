#!/usr/bin/python3
# -*- coding: utf-8 -*-
# An Ansible module that keeps the KDX 7704 readers of a host as a setup says,
# through kdxctl on that host.

DOCUMENTATION = r'''
---
module: kdx_reader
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
      - On/off settings also take C(true) and C(false) (so YAML's unquoted
        C(yes), C(no), C(on) and C(off) do too). A code sequence also takes
        a list of its code numbers.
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
    type: path
  content:
    description:
      - The text of a setup (TOML, JSON, or the 80 numbers of a C(.KDX)
        file), from the controller. It is passed to kdxctl on its standard
        input; nothing is written to the host's disks.
    type: str
  port:
    description:
      - The readers' serial devices (paths, /dev/serial/by-id names, or bare
        names like C(ttyUSB0)).
      - When left out, and I(all) is false, kdxctl finds the port as the
        window program does (COM1 to COM4, and the probe).
    type: list
    elements: str
    default: []
  all:
    description: Every port on which a reader answers the probe.
    type: bool
    default: false
  kdxctl:
    description: The kdxctl program to run (a name looked up in C(PATH), or a path).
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
  - Exactly one of I(settings), I(src) and I(content) is given.
  - Readers are done at the same time, one kdxctl run for all the ports of a
    host; one reader failing never stops or spoils the others.
  - An interrupted or failed write leaves the reader with part of the new
    setup; run the task again.
author:
  - kdxcfg developers
'''

EXAMPLES = r'''
- name: Tills read cards as the shop's setup says
  kdx_reader:
    src: /etc/kdx/shop.KDX
    port:
      - /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0

- name: The buzzer is quiet and the reader sends STX before the card data
  kdx_reader:
    settings:
      buzzer_volume: Minimum
      transmit_start_stop_characters: true
      interface: RS232          # the code names below are ASCII's
      prefix_code: "[STX]"
      format1:
        min_length: 8
    all: true

- name: The setup kept in the playbook's repository
  kdx_reader:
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
    differences:
      description: The settings in which the setup and the reader (as it was
        read) differ, in words.
      type: list
      elements: dict
      sample: [{"setting": "Buzzer Volume", "file": "Medium", "reader": "Off"}]
    mismatches:
      description: Addresses that read back otherwise than written, with the
        settings they hold.
      type: list
      elements: dict
msg:
  description: kdxctl's summary line, or on failure each failing port's
    message.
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

import re

from ansible.module_utils.basic import AnsibleModule


def words(differences, side):
    return ''.join(('%s : %s' % (d.get('setting'), d.get(side))).rstrip() + '\n'
                   for d in differences)


def main():
    module = AnsibleModule(
        argument_spec=dict(
            settings=dict(type='dict'),
            src=dict(type='path'),
            content=dict(type='str'),
            port=dict(type='list', elements='str', default=[]),
            all=dict(type='bool', default=False),
            kdxctl=dict(type='str', default='kdxctl'),
        ),
        mutually_exclusive=[('settings', 'src', 'content'), ('port', 'all')],
        required_one_of=[('settings', 'src', 'content')],
        supports_check_mode=True,
    )
    p = module.params
    program = p['kdxctl']
    if '/' not in program:
        program = module.get_bin_path(program, required=True)
    command = 'verify' if module.check_mode else 'apply'

    # kdxctl tells a .KDX, TOML and JSON apart by their content; "-" is its
    # standard input.
    data = None
    if p['settings'] is not None:
        source, label = '-', 'settings'
        data = json.dumps(p['settings'], ensure_ascii=False)
    elif p['content'] is not None:
        source, label = '-', 'content'
        data = p['content']
    else:
        source = label = p['src']
    args = [program, command, source, '--json']
    # The words of the differences in the interface the settings name their
    # codes in.
    if p['settings'] is not None and \
            str(p['settings'].get('interface', '')).strip().lower() == 'rs232':
        args.append('--rs232')
    for port in p['port']:
        args += ['--port', port]
    if p['all']:
        args.append('--all')

    rc, out, err = module.run_command(args, data=data, binary_data=data is not None)
    try:
        report = json.loads(out) if out.strip() else {}
    except ValueError:
        report = {}
    if not isinstance(report, dict):
        report = {}
    ports = report.get('ports') or []
    result = dict(ports=ports, rc=rc, cmd=args, stderr=err)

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
        # A fault in a setup that came on standard input is named after the
        # parameter it came from. The places in settings are those of the
        # JSON text made of them, of no use to the user.
        if source == '-':
            place = re.compile(r'^(kdxctl: )?standard input:(\d+:\d+:)?')
            errors = [place.sub(lambda m: label + ':' + (m.group(2) or '')
                                if label == 'content' else 'settings:', e) for e in errors]
        module.fail_json(msg='; '.join(errors), changed=changed, **result)

    # Ansible takes a result with a non-zero rc for a failure unless it says
    # otherwise: in check mode rc 1 is a change to come.
    module.exit_json(changed=changed, failed=False, msg=report.get('summary', ''), **result)


if __name__ == '__main__':
    main()
