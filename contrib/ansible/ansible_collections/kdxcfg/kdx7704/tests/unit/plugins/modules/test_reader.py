# -*- coding: utf-8 -*-
# SPDX-License-Identifier: MIT
"""kdxcfg.kdx7704.reader with kdxctl's runs answered by the test."""

from __future__ import (absolute_import, division, print_function)
__metaclass__ = type

import json
import os

import pytest

from ansible_collections.kdxcfg.kdx7704.plugins.modules import reader

KDXCTL = '/opt/kdx/bin/kdxctl'
ZEROS = [0] * 80


def port(device, outcome='ok', changed=False, error=None, **extra):
    report = dict(device=device, by_id=None, outcome=outcome, changed=changed, error=error,
                  phase=None, address=None, differences=[], mismatches=[])
    report.update(extra)
    return report


def transfer(command, ports, rc=0, changed=False, summary=None, skipped=(), merged=(), error=None):
    return dict(command=command, exit_status=rc, error=error, changed=changed, ports=ports,
                skipped=list(skipped), merged=list(merged),
                summary=summary or '%d reader: %d ok' % (len(ports), len(ports)))


BUSY = dict(device='/dev/ttyUSB0', com=None, why='busy: held by 812 (tillpos)')


@pytest.mark.parametrize('arguments', [
    pytest.param(dict(src='/etc/kdx/shop.KDX'), id='neither port nor all'),
    pytest.param(dict(src='/etc/kdx/shop.KDX', port=[]), id='no port'),
    pytest.param(dict(src='/etc/kdx/shop.KDX', all=False), id='all false'),
])
def test_one_of_port_and_all_is_needed(run_module, arguments):
    failed, result, kdxctl = run_module(reader.main, dict(arguments, kdxctl=KDXCTL))
    assert failed
    assert 'COM1 to COM4' in result['msg']
    assert kdxctl.runs == []


def test_all_returns_the_ports_passed_over_and_merged(run_module):
    kdxctl = run_module.kdxctl
    merged = [dict(device='/dev/ttyUSB1', names=['/dev/ttyUSB1', 'ttyUSB1'])]
    kdxctl.answer('apply', 0, transfer('apply', [port('/dev/ttyUSB1')], summary='1 reader: 1 ok',
                                       skipped=[BUSY], merged=merged))
    failed, result, dummy = run_module(reader.main, dict(src='/etc/kdx/shop.KDX', all=True,
                                                         kdxctl=KDXCTL))
    assert not failed
    assert kdxctl.runs == [[KDXCTL, 'apply', '/etc/kdx/shop.KDX', '--json', '--all']]
    assert result['skipped_ports'] == [BUSY]
    assert result['merged'] == merged
    assert result['msg'] == '1 reader: 1 ok; passed over: /dev/ttyUSB0 (busy: held by 812 (tillpos))'
    assert result['warnings'] == ['/dev/ttyUSB0 passed over: busy: held by 812 (tillpos)']


@pytest.mark.parametrize('readers, found, rc, failed, msg', [
    pytest.param(2, ['/dev/ttyUSB1'], 0, True,
                 '2 readers wanted, 1 found (/dev/ttyUSB1); '
                 'passed over: /dev/ttyUSB0 (busy: held by 812 (tillpos))', id='fewer'),
    pytest.param(1, ['/dev/ttyUSB1'], 0, False,
                 '1 reader: 1 ok; passed over: /dev/ttyUSB0 (busy: held by 812 (tillpos))',
                 id='as many'),
    pytest.param(0, [], 3, False,
                 '0 readers: none answers, none wanted; '
                 'passed over: /dev/ttyUSB0 (busy: held by 812 (tillpos))', id='none wanted'),
    pytest.param(1, [], 3, True,
                 '1 readers wanted, 0 found (none); '
                 'passed over: /dev/ttyUSB0 (busy: held by 812 (tillpos))', id='none found'),
])
def test_readers_a_host_must_have(run_module, readers, found, rc, failed, msg):
    run_module.kdxctl.answer('apply', rc, transfer('apply', [port(d) for d in found], rc=rc,
                                                   skipped=[BUSY],
                                                   summary='%d reader: %d ok' % (len(found), len(found))))
    got_failed, result, dummy = run_module(reader.main, dict(src='/etc/kdx/shop.KDX', all=True,
                                                             readers=readers, kdxctl=KDXCTL))
    assert (got_failed, result['msg']) == (failed, msg)


def test_readers_goes_with_all(run_module):
    failed, result, kdxctl = run_module(reader.main, dict(src='/s.KDX', port=['ttyUSB0'], readers=1,
                                                          kdxctl=KDXCTL))
    assert failed and 'all: true' in result['msg']
    assert kdxctl.runs == []


@pytest.mark.parametrize('settings, text', [
    pytest.param({'buzzer_volume': False}, {'buzzer_volume': 'Off'}, id='volume off'),
    pytest.param({'enable_track2_reading': True, 'direct_scan_code': False},
                 {'enable_track2_reading': 'On', 'direct_scan_code': 'Off'}, id='on/off settings'),
    pytest.param({'format1': {'dual_track': True, 'field1': {'length': 5}}},
                 {'format1': {'dual_track': 'On', 'field1': {'length': 5}}}, id='nested'),
    pytest.param({'buzzer_volume': 'Medium', 'prefix_code': [2, 65]},
                 {'buzzer_volume': 'Medium', 'prefix_code': [2, 65]}, id='no booleans'),
])
def test_yaml_booleans_are_on_and_off(run_module, settings, text):
    run_module.kdxctl.answer('apply', 0, transfer('apply', [port('/dev/ttyUSB0')]))
    failed, result, kdxctl = run_module(reader.main, dict(settings=settings, port=['ttyUSB0'],
                                                          kdxctl=KDXCTL))
    assert not failed
    given, mode = kdxctl.seen[0]
    assert json.loads(given.decode('utf-8')) == text
    assert mode == 0o600


@pytest.mark.parametrize('settings, error, msg', [
    pytest.param({'inter_character_delay': False},
                 ':1:30: inter_character_delay: expected a number from 0 to 255; not "Off"',
                 'settings: inter_character_delay: expected a number from 0 to 255; not "Off"; '
                 'YAML read an unquoted yes, no, on, off, true or false as a boolean: quote the value',
                 id='a boolean where no On or Off is'),
    pytest.param({'format1': {'field1': {'divide': True}}},
                 ':1:40: format1.field1.divide: expected one of "Length", "Terminating String"; not "On"',
                 'settings: format1.field1.divide: expected one of "Length", "Terminating String"; '
                 'not "On"; YAML read an unquoted yes, no, on, off, true or false as a boolean: '
                 'quote the value', id='nested'),
    pytest.param({'buzzer_volum': 'Off', 'direct_scan_code': False},
                 ':1:2: buzzer_volum: unknown key; did you mean "buzzer_volume"?',
                 'settings: buzzer_volum: unknown key; did you mean "buzzer_volume"?',
                 id='no hint for a value given as text'),
])
def test_a_boolean_kdxctl_refuses_says_to_quote_it(run_module, settings, error, msg):
    # kdxctl names the module's own file, and the place in it.
    run_module.kdxctl.answer('apply', lambda args: (5, dict(
        command='apply', exit_status=5, error=args[2] + error, changed=False, ports=[]),
        'kdxctl: %s%s\n' % (args[2], error)))
    failed, result, dummy = run_module(reader.main, dict(settings=settings, port=['ttyUSB0'],
                                                         kdxctl=KDXCTL))
    assert failed
    assert result['msg'] == msg


def test_kdxctl_null_is_kdxctl_from_path(run_module):
    run_module.kdxctl.answer('apply', 0, transfer('apply', [port('/dev/ttyUSB0')]))
    failed, result, kdxctl = run_module(reader.main, dict(src='/s.KDX', port=['ttyUSB0'], kdxctl=None))
    assert not failed
    assert kdxctl.runs[0][0] == '/opt/kdx/bin/kdxctl'


DENIED = "cannot open the port: Permission denied; run 'kdxctl ports' to see why"


def test_permission_denied_says_what_kdxctl_ports_says(run_module):
    kdxctl = run_module.kdxctl
    kdxctl.answer('apply', 3, transfer('apply', [port('/dev/ttyUSB0', 'no-port', error=DENIED)], rc=3,
                                       error='/dev/ttyUSB0: ' + DENIED))
    kdxctl.answer('ports', 0, dict(command='ports', exit_status=0, error=None, ports=[
        dict(device='/dev/ttyS0', target=None, by_id=None, state='opens', detail=None, fix=None),
        dict(device='/dev/ttyUSB0', target=None, by_id='/dev/serial/by-id/usb-FTDI-if00',
             state='permission denied', detail='owned by group dialout, which till is not in',
             fix='adduser till dialout, then log in again')]))
    failed, result, dummy = run_module(reader.main, dict(src='/s.KDX', port=['/dev/ttyUSB0'],
                                                         kdxctl=KDXCTL))
    assert failed
    assert kdxctl.runs[1] == [KDXCTL, 'ports', '--json']
    user = __import__('pwd').getpwuid(os.geteuid()).pw_name
    assert result['msg'] == (
        '/dev/ttyUSB0: cannot open the port: Permission denied (user %s): owned by group dialout, '
        'which till is not in; adduser till dialout, then log in again; '
        'or run the task as root (become: true)' % user)


def test_src_dash_is_refused(run_module):
    failed, result, kdxctl = run_module(reader.main, dict(src='-', port=['ttyUSB0'], kdxctl=KDXCTL))
    assert failed
    assert result['msg'].startswith('src: "-" would be the module\'s own standard input')
    assert kdxctl.runs == []


def test_content_goes_in_a_private_file_and_its_faults_are_named_after_it(run_module, tmp_path):
    text = '# ' + 'x' * (2 << 20) + '\nbuzzer_volume = "Off"\nprefix_code = [1, 2, 3, 4, 5]\n'
    error = ':3:15: prefix_code: at most 4 codes; not 5'
    run_module.kdxctl.answer('apply', lambda args: (5, dict(
        command='apply', exit_status=5, error=args[2] + error, changed=False, ports=[]),
        'kdxctl: %s%s\n' % (args[2], error)))
    failed, result, kdxctl = run_module(reader.main, dict(content=text, port=['ttyUSB0'],
                                                          kdxctl=KDXCTL))
    assert failed
    assert result['msg'] == 'content:3:15: prefix_code: at most 4 codes; not 5'
    given, mode = kdxctl.seen[0]
    assert (given.decode('utf-8'), mode) == (text, 0o600)
    # In the module's temporary folder, which Ansible removes.
    assert kdxctl.runs[0][2].startswith(str(tmp_path / 'remote-tmp') + os.sep)
    assert kdxctl.runs[0][1:] == ['apply', kdxctl.runs[0][2], '--json', '--port', 'ttyUSB0']


def test_check_mode_verifies_and_a_difference_is_a_change(run_module):
    differences = [dict(setting='Buzzer Volume', file='Medium', reader='Off')]
    run_module.kdxctl.answer('verify', 1, transfer('verify', [
        port('/dev/ttyUSB0', 'different', differences=differences)], rc=1,
        summary='1 reader: 0 ok, 1 different (ttyUSB0)'))
    failed, result, kdxctl = run_module(reader.main, dict(src='/s.KDX', port=['ttyUSB0'], backup=True,
                                                          kdxctl=KDXCTL), check_mode=True, diff=True)
    assert (failed, result['changed'], result['rc']) == (False, True, 1)
    assert kdxctl.commands() == ['verify']
    assert result['diff'] == [dict(before_header='reader /dev/ttyUSB0', after_header='/s.KDX',
                                   before='Buzzer Volume : Off\n', after='Buzzer Volume : Medium\n')]


SHOP_LINES = [' 10 2 65 0 0 0 9 0', ' 0 0 13 0 0 0 135 3'] + [' 0 0 0 0 0 0 0 0'] * 8
SHOP = [10, 2, 65, 0, 0, 0, 9, 0, 0, 0, 13, 0, 0, 0, 135, 3] + [0] * 64


@pytest.mark.parametrize('written, kept', [
    pytest.param(True, True, id='written'),
    pytest.param(False, False, id='as the setup'),
])
def test_backup_keeps_the_setup_of_a_reader_written(run_module, tmp_path, written, kept):
    kdxctl = run_module.kdxctl
    by_id = '/dev/serial/by-id/usb-FTDI_A1B2-if00-port0'
    kdxctl.answer('read', 0, transfer('read', [port('/dev/ttyUSB1', by_id=by_id, image=SHOP, file=None)],
                                      skipped=[BUSY]))
    kdxctl.answer('apply', 0, transfer('apply', [port('/dev/ttyUSB1', by_id=by_id, changed=written)],
                                       changed=written))
    backups = tmp_path / 'backups'
    failed, result, dummy = run_module(reader.main, dict(src='/s.KDX', all=True, backup=True,
                                                         backup_dir=str(backups), kdxctl=KDXCTL))
    assert not failed
    # The ports read are the ports written, by their devices.
    assert kdxctl.runs == [[KDXCTL, 'read', '--json', '--all'],
                           [KDXCTL, 'apply', '/s.KDX', '--json', '--port', '/dev/ttyUSB1']]
    assert result['skipped_ports'] == [BUSY]
    files = sorted(os.listdir(str(backups)))
    if not kept:
        assert files == [] and 'backup_file' not in result
        return
    assert len(files) == 1
    assert files[0].startswith('usb-FTDI_A1B2-if00-port0.KDX.%d.' % os.getpid())
    assert files[0].endswith('~')
    assert result['backup_file'] == str(backups / files[0])
    assert result['ports'][0]['backup_file'] == result['backup_file']
    with open(result['backup_file'], 'rb') as f:
        assert f.read() == ''.join(line + '\r\n' for line in SHOP_LINES).encode('ascii')


def test_no_reader_is_written_when_one_cannot_be_backed_up(run_module, tmp_path):
    kdxctl = run_module.kdxctl
    silent = port('/dev/ttyUSB1', 'communication-error', phase='read', address=20,
                  error='no reply to the read of address 20 (0x14)', file=None)
    kdxctl.answer('read', 4, transfer('read', [port('/dev/ttyUSB0', image=ZEROS, file=None), silent],
                                      rc=4))
    backups = tmp_path / 'backups'
    failed, result, dummy = run_module(reader.main, dict(src='/s.KDX', port=['ttyUSB0', 'ttyUSB1'],
                                                         backup=True, backup_dir=str(backups),
                                                         kdxctl=KDXCTL))
    assert failed and not result['changed']
    assert kdxctl.commands() == ['read']
    assert result['msg'] == ('no reader was written, as no backup could be made of every one: '
                             '/dev/ttyUSB1: no reply to the read of address 20 (0x14)')
    assert os.listdir(str(backups)) == []


def test_bytes_written_are_counted_over_the_ports(run_module):
    run_module.kdxctl.answer('apply', 0, transfer(
        'apply', [port('/dev/ttyUSB0', changed=True, bytes_written=1),
                  port('/dev/ttyUSB1', changed=True, bytes_written=3),
                  port('/dev/ttyUSB2', bytes_written=0)],
        changed=True, summary='3 readers: 3 ok'))
    failed, result, dummy = run_module(reader.main, dict(src='/etc/kdx/shop.KDX', all=True,
                                                         kdxctl=KDXCTL))
    assert not failed
    assert result['bytes_written'] == 4
    assert [x['bytes_written'] for x in result['ports']] == [1, 3, 0]
