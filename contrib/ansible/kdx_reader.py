#!/usr/bin/python3
# -*- coding: utf-8 -*-
# An Ansible module that puts a setup file into the KDX 7704 readers of a
# host, through kdxctl on that host.

DOCUMENTATION = r'''
---
module: kdx_reader
short_description: Keep the setup of KDX 7704 card readers as a setup file says
description:
  - Runs C(kdxctl apply --json) on the host, which reads each reader and writes
    the setup file only where the reader differs, then reads it back.
  - A reader already as the file is not written to (one read costs it); the
    task is then C(ok), otherwise C(changed). Any reader that fails makes the
    task C(failed), with each failing port's message.
  - In check mode it runs C(kdxctl verify --json) instead, which only reads,
    and reports C(changed) where a reader differs from the file.
options:
  src:
    description: The setup file (.KDX) on the host.
    required: true
    type: path
  port:
    description:
      - The readers' serial devices (paths or /dev/serial/by-id names).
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
    description: The kdxctl program to run.
    type: str
    default: kdxctl
author:
  - kdxcfg developers
'''

EXAMPLES = r'''
- name: Tills read cards as the shop's setup says
  kdx_reader:
    src: /etc/kdx/shop.KDX
    port:
      - /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0
'''

RETURN = r'''
ports:
  description: kdxctl's report of each port (device, by_id, outcome, changed,
    error, phase, address, differences, mismatches).
  returned: always
  type: list
  elements: dict
exit_status:
  description: kdxctl's exit status.
  returned: always
  type: int
'''

import json

from ansible.module_utils.basic import AnsibleModule


def main():
    module = AnsibleModule(
        argument_spec=dict(
            src=dict(type='path', required=True),
            port=dict(type='list', elements='str', default=[]),
            all=dict(type='bool', default=False),
            kdxctl=dict(type='str', default='kdxctl'),
        ),
        mutually_exclusive=[('port', 'all')],
        supports_check_mode=True,
    )
    p = module.params
    program = p['kdxctl']
    if '/' not in program:
        program = module.get_bin_path(program, required=True)
    command = 'verify' if module.check_mode else 'apply'
    args = [program, command, p['src'], '--json']
    for port in p['port']:
        args += ['--port', port]
    if p['all']:
        args.append('--all')

    rc, out, err = module.run_command(args)
    try:
        report = json.loads(out) if out.strip() else {}
    except ValueError:
        report = {}
    ports = report.get('ports', [])
    result = dict(ports=ports, exit_status=rc, cmd=args)

    # verify: 1 = a reader differs, which in check mode is a change to come.
    differ = module.check_mode and rc == 1
    if rc != 0 and not differ:
        errors = ['%s: %s' % (x.get('device'), x.get('error'))
                  for x in ports if x.get('error')]
        if not errors:
            errors = [line for line in err.splitlines() if line.strip()] or [
                'kdxctl %s ended with status %d' % (command, rc)]
        module.fail_json(msg='; '.join(errors), stderr=err, **result)

    if module.check_mode:
        changed = any(x.get('outcome') == 'different' for x in ports)
    else:
        changed = bool(report.get('changed')) or any(x.get('changed') for x in ports)
    module.exit_json(changed=changed, **result)


if __name__ == '__main__':
    main()
