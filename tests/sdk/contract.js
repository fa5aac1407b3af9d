/*
 * The official Azure IoT device SDK for Node as a client of the simulated
 * cloud: provisioning with an X.509 certificate, the hub session, the twin,
 * a direct method, telemetry and a blob upload, then the refusals of IoT Hub.
 *
 *   node contract.js    (inside scripts/sandbox, the cloud running)
 *
 * Settings come from the environment: SDK_DPS_HOST, SDK_ID_SCOPE,
 * SDK_REGISTRATION_ID, SDK_CERTIFICATE, SDK_KEY, SDK_CA, SDK_CONTROL (the
 * cloud's control socket, which pushes desired patches, calls methods and
 * shows the twin as the cloud keeps it) and SDK_EVENTS (the cloud's event
 * log). Each check prints one line; a run with a failed check ends with 1.
 */

'use strict';

const fs  = require('fs');
const net = require('net');
const { Readable } = require('stream');

const { Client, Message } = require('azure-iot-device');
const { Mqtt } = require('azure-iot-device-mqtt');
const { ProvisioningDeviceClient } = require('azure-iot-provisioning-device');
const { Mqtt: Provisioning_mqtt } = require('azure-iot-provisioning-device-mqtt');
const { X509Security } = require('azure-iot-security-x509');

const env = name => {
	if (!process.env[name]) throw new Error('set ' + name);
	return process.env[name];
};

const identity = {
	cert: fs.readFileSync(env('SDK_CERTIFICATE'), 'utf8'),
	key:  fs.readFileSync(env('SDK_KEY'), 'utf8'),
};
const registration_id = env('SDK_REGISTRATION_ID');

let failed = false;

function check(what, ok, detail) {
	console.log((ok ? 'ok:     ' : 'FAILED: ') + what + (detail ? ' (' + detail + ')' : ''));
	if (!ok) failed = true;
	return ok;
}

/* one request to the cloud's control socket */
function control(command, args) {
	return new Promise((resolve, reject) => {
		const socket = net.connect(env('SDK_CONTROL'));
		let data = '';
		socket.on('data', chunk => {
			data += chunk;
			if (!data.endsWith('\n')) return;
			socket.end();
			const answer = JSON.parse(data);
			answer.ok ? resolve(answer) : reject(new Error(answer.error));
		});
		socket.on('error', reject);
		socket.write(JSON.stringify(Object.assign({ command }, args || {})) + '\n');
	});
}

function within(ms, what, promise) {
	let timer;
	const late = new Promise((_, reject) => {
		timer = setTimeout(() => reject(new Error('no answer to ' + what + ' within ' + ms +
		                                          ' ms')), ms); });
	return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

const reported_update = (twin, patch) => new Promise(resolve =>
	twin.properties.reported.update(patch, error => resolve(error || null)));

const cloud_reported = async () => {
	const reported = (await control('twin')).twin.reported;
	delete reported['$version'];
	return reported;
};

/* COUNT objects, each nested in the one before */
const objects = count => count ? { ['l' + count]: objects(count - 1) } : 1;

/* reported patches that IoT Hub refuses with 400, each beside one it takes */
const PATCHES = [
	['key with "."',             { 'a.b': 1 },                         { 'a_b': 1 }],
	['key with "$"',             { 'a$b': 1 },                         { 'a%24b': 1 }],
	['key with a space',         { 'a b': 1 },                         { 'a%20b': 1 }],
	['key with a C0 control',    { 'a\u0001b': 1 },                    { 'a-b': 1 }],
	['key with a C1 control',    { 'a\u0085b': 1 },                    { 'a\u00e9b': 1 }],
	['key of 1025 bytes',        { ['k'.repeat(1025)]: 1 },            { ['k'.repeat(1024)]: 1 }],
	['string of 4097 bytes',     { s: 'x'.repeat(4097) },              { s: 'x'.repeat(4096) }],
	['string of 4097 UTF-8 bytes', { u: '\u00e9'.repeat(2048) + 'x' }, { u: '\u00e9'.repeat(2048) }],
	['11 nested objects',        { deep: objects(11) },                { deep: objects(10) }],
	['11 nested objects in an array', { a: [objects(11)] },            { a: [objects(10)] }],
];

/* whether the cloud closed a connection for REASON within 30 s (its event log tells) */
async function closed_for(reason) {
	for (let i = 0; i < 300; i++) {
		const closed = fs.readFileSync(env('SDK_EVENTS'), 'utf8').split('\n').some(line =>
			line.includes('"packet refused"') && line.includes(reason));
		if (closed) return true;
		await new Promise(resolve => setTimeout(resolve, 100));
	}
	return false;
}

async function refusals(twin) {
	for (const [what, refused, taken] of PATCHES) {
		const before = await cloud_reported();
		const error = await reported_update(twin, refused);
		const after = await cloud_reported();
		check('refused: ' + what, error !== null && JSON.stringify(before) === JSON.stringify(after),
		      error ? error.constructor.name + ': ' + error.message : 'taken');
		check('taken:   ' + what.replace(/^(key|string|11)/, 'within the limit, $1'),
		      (await reported_update(twin, taken)) === null);
	}

	/* the reported section, counted as IoT Hub counts it, at most 32 KB */
	const clear = {};
	for (const key of Object.keys(await cloud_reported())) clear[key] = null;
	check('reported cleared', (await reported_update(twin, clear)) === null);
	const fill = {};
	for (let i = 0; i < 8; i++) fill['f' + i] = 'y'.repeat(4094);     /* 8 x (2 + 4094) */
	check('32768 bytes of reported properties taken', (await reported_update(twin, fill)) === null);
	const error = await reported_update(twin, { g: 1 });
	const after = await cloud_reported();
	check('refused: one more key beyond 32 KB', error !== null && !('g' in after),
	      error ? error.message : 'taken');
	check('taken:   a patch that shrinks it again',
	      (await reported_update(twin, { f0: null, g: 1 })) === null);
}

async function main() {
	/* provisioning through DPS with the device's certificate */
	const provisioning = ProvisioningDeviceClient.create(
		env('SDK_DPS_HOST'), env('SDK_ID_SCOPE'), new Provisioning_mqtt(),
		new X509Security(registration_id, identity));
	const assignment = await within(60000, 'the registration', provisioning.register());
	check('provisioned through DPS', assignment.deviceId === registration_id,
	      assignment.assignedHub + ', ' + assignment.deviceId);

	const client = Client.fromConnectionString(
		'HostName=' + assignment.assignedHub + ';DeviceId=' + assignment.deviceId + ';x509=true',
		Mqtt);
	client.setOptions(Object.assign({ ca: fs.readFileSync(env('SDK_CA'), 'utf8') }, identity));

	/* a direct method, answered while the session is up */
	client.onDeviceMethod('sdk_echo', (request, response) =>
		response.send(200, { echo: request.payload }, () => {}));
	client.onDeviceMethod('sdk_oversized', (request, response) =>
		response.send(200, { pad: 'p'.repeat(129 * 1024) }, () => {}));

	await within(30000, 'the hub connection', client.open());
	check('connected to IoT Hub', true);

	const twin = await within(30000, 'the twin', client.getTwin());
	check('twin read', typeof twin.properties.desired.$version === 'number',
	      'desired $version ' + twin.properties.desired.$version);

	check('reported patch taken',
	      (await reported_update(twin, { sdk: { state: 'running', count: 1 } })) === null);
	const reported = await cloud_reported();
	check('reported patch in the cloud\'s twin',
	      JSON.stringify(reported.sdk) === '{"state":"running","count":1}', JSON.stringify(reported));

	const desired = new Promise(resolve => twin.on('properties.desired', delta => {
		if (delta.sdk_setting !== undefined) resolve(delta); }));
	await control('desired', { patch: { sdk_setting: 'on' } });
	const delta = await within(20000, 'the desired patch', desired);
	check('desired patch received', delta.sdk_setting === 'on', JSON.stringify(delta));

	const call = await control('invoke', { method: 'sdk_echo', payload: { message: 'hi' },
	                                       timeout: 20 });
	check('direct method answered', call.status === 200 &&
	      JSON.stringify(call.payload) === '{"echo":{"message":"hi"}}', JSON.stringify(call));

	await within(20000, 'the telemetry', client.sendEvent(new Message('{"sdk": "telemetry"}')));
	check('telemetry sent', true);

	const content = Buffer.from('a log file of the SDK\n'.repeat(1000));
	await within(60000, 'the blob upload',
	             client.uploadToBlob('sdk_log.txt', Readable.from([content]), content.length));
	check('blob uploaded', true, content.length + ' bytes');

	await refusals(twin);

	/* a method response over 128 KB: IoT Hub closes the connection */
	const oversized = await control('invoke', { method: 'sdk_oversized', payload: {},
	                                            timeout: 5 });
	check('method response over 128 KB not delivered', oversized.timeout === true,
	      JSON.stringify(oversized).slice(0, 100));

	check('connection closed for it', await closed_for('more than 131072'));

	/*
	 * A message over 256 KB: the SDK refuses it itself, or the cloud closes the
	 * connection (tests/e2e/cloud_scenarios.py sends one past the SDK)
	 */
	const refused = await new Promise(resolve =>
		client.sendEvent(new Message('m'.repeat(257 * 1024)), error => resolve(error)));
	check('message over 256 KB refused', refused ? refused.name === 'MessageTooLargeError'
	                                             : await closed_for('more than 262144'),
	      refused ? 'by the SDK: ' + refused.message : 'by the cloud');

	await client.close();
	return failed ? 1 : 0;
}

main().then(code => process.exit(code), error => {
	console.log('FAILED: ' + (error && error.stack || error));
	process.exit(1);
});
