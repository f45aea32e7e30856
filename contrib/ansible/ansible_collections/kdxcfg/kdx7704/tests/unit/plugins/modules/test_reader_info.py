# -*- coding: utf-8 -*-
# SPDX-License-Identifier: MIT
"""kdxcfg.kdx7704.reader_info with kdxctl's runs answered by the test."""

from __future__ import (absolute_import, division, print_function)
__metaclass__ = type

import pytest

from ansible_collections.kdxcfg.kdx7704.plugins.modules import reader_info

KDXCTL = '/opt/kdx/bin/kdxctl'
READER = dict(reply='ERROR<CR>', reader=True, interrupted=False)
NOBODY = dict(reply='', reader=False, interrupted=False)


def device(name, com, probe, state='opens', by_id=None):
    return dict(device='/dev/' + name, name=name, com=com, target=None, by_id=by_id, state=state,
                detail=None, fix=None, holders=[], probe=probe)


PORTS = [device('ttyUSB0', 1, READER, by_id='/dev/serial/by-id/usb-FTDI_A1-if00-port0'),
         device('ttyUSB1', 2, None, state='busy'),
         device('ttyS0', 3, NOBODY)]


def ports_report(ports, rc=0):
    return dict(command='ports', exit_status=rc, error=None, ports=ports)


@pytest.mark.parametrize('probe, arguments', [
    pytest.param(True, ['ports', '--json', '--probe'], id='probe'),
    pytest.param(False, ['ports', '--json'], id='no probe'),
])
def test_ports_and_the_readers_that_answer(run_module, probe, arguments):
    run_module.kdxctl.answer('ports', 0, ports_report(PORTS))
    failed, result, kdxctl = run_module(reader_info.main, dict(probe=probe, kdxctl=KDXCTL))
    assert not failed and not result['changed']
    assert kdxctl.runs == [[KDXCTL] + arguments]
    assert result['ports'] == PORTS
    assert result['readers'] == [dict(device='/dev/ttyUSB0', com=1,
                                      by_id='/dev/serial/by-id/usb-FTDI_A1-if00-port0')]
    assert result['msg'] == '3 ports, 1 reader (/dev/ttyUSB0)'


def test_no_reader_is_no_failure(run_module):
    run_module.kdxctl.answer('ports', 3, ports_report([device('ttyS0', 1, NOBODY)], rc=3))
    failed, result, dummy = run_module(reader_info.main, dict(kdxctl=KDXCTL))
    assert not failed
    assert (result['readers'], result['msg']) == ([], '1 port, 0 readers')


def test_a_failing_doctor_fails(run_module):
    run_module.kdxctl.answer('ports', 5, dict(command='ports', exit_status=5, ports=[],
                                              error='standard output: No space left on device'))
    failed, result, dummy = run_module(reader_info.main, dict(kdxctl=KDXCTL))
    assert failed and result['msg'] == 'standard output: No space left on device'


SETTINGS = {'buzzer_volume': 'Medium', 'prefix_code': '[STX] ', 'format1.field1.length': 5}


@pytest.mark.parametrize('interface, export', [
    pytest.param('KBD Wedge', ['export', None, '--json'], id='KBD Wedge'),
    pytest.param('RS232', ['export', None, '--json', '--rs232'], id='RS232'),
])
def test_setup_reads_every_reader_at_once_and_gives_its_keys(run_module, interface, export):
    kdxctl = run_module.kdxctl
    second = device('ttyUSB2', 4, READER)
    image = [10, 2] + [0] * 78
    kdxctl.answer('ports', 0, ports_report(PORTS + [second]))
    kdxctl.answer('read', 0, dict(command='read', exit_status=0, error=None, changed=False, ports=[
        dict(device='/dev/ttyUSB0', outcome='ok', image=image),
        dict(device='/dev/ttyUSB2', outcome='communication-error', error='no reply to the read of address 0 (0x00)')]))
    kdxctl.answer('export', 0, dict(command='export', exit_status=0, error=None, source='x', file=None,
                                    interface=interface, settings=SETTINGS))
    failed, result, dummy = run_module(reader_info.main, dict(setup=True, interface=interface, kdxctl=KDXCTL))
    assert kdxctl.runs[1] == [KDXCTL, 'read', '--json', '--port', '/dev/ttyUSB0', '--port', '/dev/ttyUSB2']
    assert [kdxctl.runs[2][1]] + [None] + kdxctl.runs[2][3:] == export
    # The image handed to export is the reader's, as a .KDX file.
    assert kdxctl.seen[0][0] == (b' 10 2 0 0 0 0 0 0\r\n' + b' 0 0 0 0 0 0 0 0\r\n' * 9)
    assert failed
    assert result['msg'] == '/dev/ttyUSB2: no reply to the read of address 0 (0x00)'
    first, other = result['readers']
    assert (first['interface'], first['settings'], first['image'], first['error']) == (
        interface, SETTINGS, image, None)
    assert (other['settings'], other['error']) == (None, 'no reply to the read of address 0 (0x00)')


def test_setup_needs_the_probe(run_module):
    failed, result, kdxctl = run_module(reader_info.main, dict(setup=True, probe=False, kdxctl=KDXCTL))
    assert failed and kdxctl.runs == []
