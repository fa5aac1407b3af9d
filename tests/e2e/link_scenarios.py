"""Scenarios of a bad link between the agent and the hub, played by tools/linkrelay."""

import time

from device_run import behind_relays
from scenarios import assert_log_order

PATCH = {'nic_router_config': {'@type': 'config', '@content': [
	{'@type': 'domain', 'name': 'during-the-cut', '@content': []}]}}
PATCH_REPORT = '<config>\n\t<domain name="during-the-cut"/>\n</config>\n'

KEEP_ALIVE, ANSWER_TIMEOUT = 60, 10   # the MQTT client's defaults, seconds
CUT = 80                              # longer than both: the agent must notice the cut
BACK_WITHIN = 30                      # from the link's return to the patch applied


def start_behind_relay(run):
	"""PKI, cloud, a relay on the agent's way to the hub, ROMs and agent."""
	run.make_pki()
	run.start_cloud(*behind_relays('hub'))
	relay = run.start_service_relay('hub')
	run.write_roms()
	run.start_agent()
	return relay


def wait_idle(relay, quiet=3, timeout=60):
	"""Until no byte passed RELAY for QUIET seconds: the agent's start-up is over."""
	def passed():
		stats = relay.ctl('stats')
		return stats['up']['bytes'] + stats['down']['bytes']
	deadline = time.monotonic() + timeout
	last, since = passed(), time.monotonic()
	while time.monotonic() - since < quiet:
		assert time.monotonic() < deadline, 'the link did not go quiet within %d s' % timeout
		time.sleep(0.5)
		now = passed()
		if now != last:
			last, since = now, time.monotonic()


def hub_link_cut(run):
	"""
	The hub link goes dead for longer than a keep-alive, right after the
	agent's last exchange: the agent notices within a keep-alive and the
	answer wait, logs the outage once with a reason in words, and once the
	link is back it is connected, has read its twin and applied the desired
	patch made during the cut within 30 s.
	"""
	relay = start_behind_relay(run)
	run.wait_log('entering loop state')
	wait_idle(relay)
	first = len(run.log_lines())

	cut = time.monotonic()
	relay.ctl('cut')
	time.sleep(5)
	run.ctl('desired', patch=PATCH)

	lost = "MQTT: connection to '%s' lost (" % run.hub
	run.wait_log(lost, timeout=CUT - 5)
	noticed = time.monotonic() - cut
	assert noticed <= KEEP_ALIVE + ANSWER_TIMEOUT + 3, noticed
	assert run.report_text('nic_router_config') != PATCH_REPORT

	time.sleep(max(0.0, CUT - (time.monotonic() - cut)))
	relay.ctl('restore')
	restored = time.monotonic()
	run.wait_for(lambda: run.report_text('nic_router_config') == PATCH_REPORT, BACK_WITHIN,
	             'the patch made during the cut applied')
	back = time.monotonic() - restored
	print('cut noticed after %.1f s, patch applied %.1f s after the link came back'
	      % (noticed, back))

	# one line for the outage, with its reason, and the return; nothing without words
	lines = run.log_lines()[first:]
	outage = [line for line in lines if lost in line]
	assert len(outage) == 1 and 'no answer to the keep-alive ping within 10 s' in outage[0], \
		outage
	assert not [line for line in lines if "MQTT: connecting to '%s' failed" % run.hub in line], \
		lines
	assert [line for line in lines if "MQTT: connected to '%s' again after " % run.hub
	        in line], lines
	assert not [line for line in run.log_lines() if 'Unknown error' in line], run.log_lines()
	assert_log_order(run, lost, 'connected to IoT Hub', 'receiving current device twin')


ALL = {
	'hub_link_cut': hub_link_cut,
}
