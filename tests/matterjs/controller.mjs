// A Matter controller for the end-to-end tests, on matter.js with its default flow: mDNS discovery of the
// commissionable and then the operational record, auto-subscription on (unless --no-subscribe), and
// device attestation in strict mode: an offline trust store that holds the Matter test PAA and accepts
// test certificates, and every attestation finding refused.
//
// Usage: node controller.mjs --storage DIR [options] [COMMAND [ARGS] ...]
//   --storage DIR        the controller's fabric and peers (kept between runs: reconnect needs it)
//   --interface NAME     use this network interface only (mDNS and its link-local addresses)
//   --paa FILE           trust this PAA (DER) instead of the Matter test PAA the package carries
//   --timeout SECONDS    the bound of each command (default 60)
//   --no-subscribe       do not subscribe after commissioning
//   --fabric-label TEXT  the label of our fabric on the device (default vexa-tests; a second
//                        controller needs another, as labels are unique on a device)
//   --log-level LEVEL    matter.js's log level on stderr (default notice)
// Commands, from the arguments (separated by ",") or, with none given, one a line from stdin:
//   discover DISCRIMINATOR     find the commissionable device by its long discriminator
//   pase PAIRING_CODE          establish a PASE session with the device the code names, then close it
//   commission PAIRING_CODE    commission it (QR "MT:..." or manual code) into our fabric
//   read | on | off | toggle   OnOff on endpoint 1 of the commissioned device
//   identify SECONDS           Identify on endpoint 1 for that long (0 stops it)
//   attribute EP CLUSTER ID    read one attribute of the commissioned device (numbers, 0x... allowed)
//   events [EP [CLUSTER [ID]]] read the device's events on that path (omitted parts are wildcards)
//   reconnect                  drop every session and read OnOff again over a new CASE session
//   open-window [SECONDS]      open an enhanced commissioning window (default 180 s) with a new random
//                              passcode and answer its manual and QR codes
//   check-node                 read every attribute of every endpoint (one wildcard read) and check each
//                              against matter.js's model of its cluster (at the device's revision and
//                              features): decoded, within its constraints, present where its conformance
//                              asks for it; fails listing every attribute the model rejects
//   remove                     remove our fabric from the device (RemoveFabric)
//   forget                     drop the device from our storage without contacting it
//   timeout SECONDS            the bound of the commands that follow (as --timeout)
//   quit
// Each command is answered by one JSON line on stdout: {"command", "ok": true, ...} or
// {"command", "ok": false, "error"}; matter.js logs go to stderr. Exit status 0 when every command
// succeeded, 1 when one failed, 2 for bad usage.
import { readFileSync } from "node:fs";
import { createInterface } from "node:readline";

const json = value => JSON.stringify(value, (_key, v) => (typeof v === "bigint" ? v.toString() : v));
const answer = value => process.stdout.write(json(value) + "\n");

function usage(message) {
    process.stderr.write(`controller: ${message}\nusage: node controller.mjs --storage DIR [options] [COMMAND ...]\n`);
    process.exit(2);
}

const options = { timeout: 60, subscribe: true, logLevel: "notice", fabricLabel: "vexa-tests" };
const argv = process.argv.slice(2);
while (argv.length && argv[0].startsWith("--")) {
    const option = argv.shift();
    const value = () => argv.shift() ?? usage(`${option} needs a value`);
    switch (option) {
        case "--storage":
            options.storage = value();
            break;
        case "--interface":
            options.interface = value();
            break;
        case "--paa":
            options.paa = value();
            break;
        case "--timeout":
            options.timeout = Number(value());
            if (!(options.timeout > 0)) usage("--timeout needs a number of seconds");
            break;
        case "--no-subscribe":
            options.subscribe = false;
            break;
        case "--log-level":
            options.logLevel = value();
            break;
        case "--fabric-label":
            options.fabricLabel = value();
            break;
        default:
            usage(`unknown option ${option}`);
    }
}
if (!options.storage) usage("--storage is required");

// matter.js reads the process's own arguments as its settings: load it once ours are taken off.
process.argv.length = 2;
const { Bytes, camelize, Environment, Logger, LogLevel, Seconds, ServerNode } = await import("@matter/main");
const { OnOffClient } = await import("@matter/main/behaviors/on-off");
const { IdentifyClient } = await import("@matter/main/behaviors/identify");
const { ManualPairingCodeCodec, QrPairingCodeCodec } = await import("@matter/main/types");
const { DclCertificateService, Paa, Peer, Read, TestCert_PAA_FFF1_Cert, TestCert_PAA_FFF1_SKID } = await import(
    "@matter/main/protocol"
);
const { RootSupervisor } = await import("@matter/main/node");
const { ClusterRevision, DataModelPath, FeatureMap, FeatureSet, Matter } = await import("@matter/main/model");

// stdout carries the answers alone. check-node also collects why matter.js dropped an attribute it could
// not decode, which it only logs.
const decodeErrors = [];
Logger.destinations.default.write = text => {
    const dropped = /Error decoding attribute (\d+)\/(0x[0-9a-f]+)\/(0x[0-9a-f]+):\s*(.*)/.exec(text);
    if (dropped) decodeErrors.push({ path: dropped.slice(1, 4).map(Number).join("/"), why: dropped[4] });
    process.stderr.write(text + "\n");
};
Logger.level = LogLevel[options.logLevel.toUpperCase()] ?? LogLevel.NOTICE;

const environment = Environment.default;
environment.vars.set("storage.path", options.storage);
environment.vars.set("runtime.signals", false);
if (options.interface) {
    environment.vars.set("mdns.networkInterface", options.interface);
    environment.vars.set("mdns.ipv4", false);
}

// The trust store: the one PAA, offline, test certificates accepted (the test CD signer is built in).
const paaDer = options.paa ? Bytes.of(readFileSync(options.paa)) : Bytes.of(TestCert_PAA_FFF1_Cert);
const paaSkid = options.paa
    ? Paa.fromAsn1(paaDer).cert.extensions.subjectKeyIdentifier
    : Bytes.of(TestCert_PAA_FFF1_SKID);
async function* paaEntries() {
    yield { subjectKeyId: Bytes.toHex(paaSkid).toUpperCase(), derHex: Bytes.toHex(paaDer), kind: "test", role: "paa" };
}
// Test entries of the seed are taken only with fetchTestCertificates; offline, nothing is fetched.
new DclCertificateService(environment, {
    offline: true,
    fetchTestCertificates: true,
    fetchGithubCertificates: false,
    acceptTestCertificates: true,
    updateInterval: null,
    // Dated before any DAC we make, so the store does not note that it came later.
    seed: { paaRoots: { builtAt: "2022-01-01T00:00:00Z", expectedCount: 1, entries: paaEntries() } },
});

const controller = await ServerNode.create({
    id: "controller",
    commissioning: { enabled: false },
    controller: { adminFabricLabel: options.fabricLabel },
    ...(options.interface ? { network: { ble: false } } : {}),
});
await controller.start();

function withTimeout(promise, what) {
    let timer;
    const timeout = new Promise((_, reject) => {
        timer = setTimeout(() => reject(new Error(`${what} timed out after ${options.timeout} s`)), options.timeout * 1000);
    });
    return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}

// The one device this controller commissioned (the last one in storage).
function peer() {
    const peers = [...controller.peers];
    const commissioned = peers.filter(p => p.state.commissioning.peerAddress !== undefined);
    const found = commissioned[commissioned.length - 1];
    if (!found) throw new Error("no commissioned device");
    return found;
}

function lightOf(node) {
    const endpoint = node.parts.get(1);
    if (!endpoint) throw new Error("the device has no endpoint 1");
    return endpoint;
}

// Reads one attribute from the device itself, not the controller's cache.
async function readFromDevice(node, endpointId, clusterId, attributeId) {
    // Without the versions the controller knows, which would leave a cluster it holds current out.
    const request = { ...Read({ attributes: [{ endpointId, clusterId, attributeId }] }), includeKnownVersions: true };
    const result = node.interaction.read(request);
    for await (const chunk of result) {
        for await (const report of chunk) {
            if (report.kind === "attr-value" && report.path.attributeId === attributeId) return report.value;
            if (report.kind === "attr-status") throw new Error(`the device answered status ${report.status}`);
        }
    }
    throw new Error(`the device sent no value of ${endpointId}/${clusterId}/${attributeId}`);
}

const hex = id => `0x${id.toString(16).padStart(4, "0")}`;

// The standard model of a cluster as the device declares it: its revision and the features its
// FeatureMap sets (decoded to flags by feature name), since both decide which attributes the cluster
// must have.
function modelAsDeclared(cluster, revision, featureMap) {
    const schema = cluster.extend();
    if (revision !== undefined) {
        schema.children.push(schema.attributes(ClusterRevision.id).extend({ default: revision }));
    }
    const features = new FeatureSet();
    for (const feature of schema.featureMap.children) {
        const bit = feature.constraint.value;
        const set =
            typeof featureMap === "object"
                ? featureMap?.[camelize(feature.title ?? feature.name)] === true
                : typeof bit === "number" && (Number(featureMap ?? 0) & (1 << bit)) !== 0;
        if (set) features.add(feature.name);
    }
    schema.supportedFeatures = features;
    return schema;
}

// What the model rejects in one cluster's attributes (a Map of id to decoded value), as lines naming
// endpoint, cluster and attribute.
function checkCluster(endpointId, clusterId, values) {
    const where = `${endpointId}/${hex(clusterId)}`;
    const cluster = Matter.clusters(clusterId);
    if (cluster === undefined) return [`${where}: a cluster matter.js does not know`];
    const rejected = [];
    const listed = values.get(0xfffb);
    if (!Array.isArray(listed)) return [`${where} (${cluster.name}): no AttributeList`];
    for (const id of listed) {
        if (values.has(id)) continue;
        const why = decodeErrors.find(error => error.path === `${endpointId}/${clusterId}/${id}`)?.why;
        rejected.push(`${where}/${hex(id)}: listed but not decoded${why ? `: ${why}` : ""}`);
    }
    const schema = modelAsDeclared(cluster, values.get(ClusterRevision.id), values.get(FeatureMap.id));
    const struct = {};
    for (const [id, value] of values) {
        if (!listed.includes(id)) rejected.push(`${where}/${hex(id)}: reported but not in AttributeList`);
        const attribute = schema.attributes(id);
        if (attribute === undefined) rejected.push(`${where}/${hex(id)}: an attribute the model does not know`);
        else struct[attribute.propertyName] = value;
    }
    const errors = [];
    try {
        RootSupervisor.for(schema).validate?.(struct, {}, { path: new DataModelPath(cluster.name), errors });
    } catch (error) {
        errors.push(error);
    }
    for (const error of errors) rejected.push(`${where}: ${error.message}`);
    return rejected;
}

async function readOnOffFromDevice(node) {
    lightOf(node);
    return readFromDevice(node, 1, 6, 0);
}

const commands = {
    async discover(discriminator) {
        const value = Number(discriminator);
        if (!Number.isInteger(value) || value < 0 || value > 4095) throw new Error("discover needs a 12-bit discriminator");
        const found = await controller.peers.locate({ longDiscriminator: value, timeout: Seconds(options.timeout) });
        const state = found.state.commissioning;
        return {
            discriminator: state.discriminator,
            commissioningMode: state.commissioningMode,
            vendorId: state.vendorId,
            productId: state.productId,
            addresses: state.addresses,
        };
    },

    async commission(pairingCode) {
        if (!pairingCode) throw new Error("commission needs a pairing code");
        // Strict: an error finding ends commissioning; warnings and notes (a test declaration says it is
        // one) are reported with the answer.
        const findings = [];
        // matter.js's commission reads only manual codes: a QR code gives it the payload's passcode and
        // long discriminator, and its vendor and product, which the device's advertisement must match.
        let code = { pairingCode };
        if (pairingCode.startsWith("MT:")) {
            const [{ passcode, discriminator, vendorId, productId }] = QrPairingCodeCodec.decode(pairingCode);
            code = { passcode, discriminator, vendorId, productId };
        }
        const node = await controller.peers.commission({
            ...code,
            autoSubscribe: options.subscribe,
            onAttestationFailure: seen => {
                findings.push(...seen.map(({ level, type, message }) => ({ level, type, message })));
                const errors = seen.filter(finding => finding.level === "error");
                return errors.length === 0 || `attestation refused: ${errors.map(e => `${e.type}: ${e.message}`).join("; ")}`;
            },
            timeout: Seconds(options.timeout),
        });
        const address = node.state.commissioning.peerAddress;
        return { nodeId: address?.nodeId, fabricIndex: address?.fabricIndex, findings };
    },

    // A PASE session alone, no commissioning: the device found by the code's discriminator over mDNS.
    async pase(pairingCode) {
        if (!pairingCode) throw new Error("pase needs a pairing code");
        let identifiers, passcode;
        if (pairingCode.startsWith("MT:")) {
            const [payload] = QrPairingCodeCodec.decode(pairingCode);
            identifiers = { longDiscriminator: payload.discriminator };
            passcode = payload.passcode;
        } else {
            const code = ManualPairingCodeCodec.decode(pairingCode);
            identifiers = { shortDiscriminator: code.shortDiscriminator };
            passcode = code.passcode;
        }
        const session = await controller.peers.pase({ ...identifiers, passcode, timeout: Seconds(options.timeout) });
        const result = { sessionId: session.id, peerSessionId: session.peerSessionId };
        await session.initiateClose?.();
        return result;
    },

    async read() {
        return { onOff: await readOnOffFromDevice(peer()) };
    },

    async on() {
        await lightOf(peer()).commandsOf(OnOffClient).on();
        return {};
    },

    async off() {
        await lightOf(peer()).commandsOf(OnOffClient).off();
        return {};
    },

    async toggle() {
        await lightOf(peer()).commandsOf(OnOffClient).toggle();
        return {};
    },

    async attribute(endpoint, cluster, attribute) {
        const ids = [endpoint, cluster, attribute].map(Number);
        if (ids.some(id => !Number.isInteger(id) || id < 0)) throw new Error("attribute needs ENDPOINT CLUSTER ATTRIBUTE");
        return { value: await readFromDevice(peer(), ...ids) };
    },

    async events(...path) {
        const ids = path.map(Number);
        if (ids.some(id => !Number.isInteger(id) || id < 0)) throw new Error("events needs numbers: [EP [CLUSTER [ID]]]");
        const [endpointId, clusterId, eventId] = ids;
        const selector = {
            ...(endpointId !== undefined ? { endpointId } : {}),
            ...(clusterId !== undefined ? { clusterId } : {}),
            ...(eventId !== undefined ? { eventId } : {}),
        };
        const events = [];
        for await (const chunk of peer().interaction.read(Read({ events: [selector] }))) {
            for await (const report of chunk) {
                if (report.kind === "event-value") {
                    const { endpointId: endpoint, clusterId: cluster, eventId: event } = report.path;
                    events.push({ endpoint, cluster, event, number: report.number, priority: report.priority, value: report.value });
                } else if (report.kind === "event-status") {
                    events.push({ ...report.path, status: report.status });
                }
            }
        }
        return { events };
    },

    async identify(seconds) {
        const identifyTime = Number(seconds);
        if (!Number.isInteger(identifyTime) || identifyTime < 0 || identifyTime > 65535) {
            throw new Error("identify needs a number of seconds from 0 to 65535");
        }
        await lightOf(peer()).commandsOf(IdentifyClient).identify({ identifyTime });
        return {};
    },

    // Every session with the device force-closed, as for a peer known to have lost them (a restart): the
    // read needs the device's operational record and a new CASE session. (A stop and start of the whole
    // controller drops them too, but leaves it unable to discover commissionable devices afterwards.)
    async reconnect() {
        const node = peer();
        await node.env.get(Peer).disconnect(new Error("the device restarted"));
        return { onOff: await readOnOffFromDevice(node) };
    },

    async "open-window"(seconds = "180") {
        const timeout = Number(seconds);
        if (!Number.isInteger(timeout) || timeout < 180 || timeout > 900) {
            throw new Error("open-window takes 180 to 900 seconds");
        }
        const codes = await peer().openEnhancedCommissioningWindow(Seconds(timeout));
        return { manualCode: codes.manualPairingCode, qrCode: codes.qrPairingCode };
    },

    async "check-node"() {
        const clusters = new Map();
        const statuses = [];
        decodeErrors.length = 0;
        // Every cluster in full: the controller leaves out those whose version it knows unless told.
        const request = { ...Read({ attributes: [{}] }), includeKnownVersions: true };
        for await (const chunk of peer().interaction.read(request)) {
            for await (const report of chunk) {
                const { endpointId, clusterId, attributeId } = report.path;
                if (report.kind === "attr-value") {
                    const key = `${endpointId}/${clusterId}`;
                    if (!clusters.has(key)) clusters.set(key, { endpointId, clusterId, values: new Map() });
                    clusters.get(key).values.set(attributeId, report.value);
                } else if (report.kind === "attr-status") {
                    statuses.push(`${endpointId}/${hex(clusterId)}/${hex(attributeId)}: status ${report.status}`);
                }
            }
        }
        const rejected = [...statuses];
        let attributes = 0;
        for (const { endpointId, clusterId, values } of clusters.values()) {
            attributes += values.size;
            rejected.push(...checkCluster(endpointId, clusterId, values));
            // Descriptor's ServerList names the clusters the read must have brought.
            const servers = clusterId === 0x1d ? values.get(1) : undefined;
            for (const server of Array.isArray(servers) ? servers : []) {
                if (!clusters.has(`${endpointId}/${server}`)) rejected.push(`${endpointId}/${hex(server)}: not read`);
            }
        }
        const endpoints = [...new Set([...clusters.values()].map(c => c.endpointId))];
        if (rejected.length) throw new Error(`the model rejects ${rejected.length}: ${rejected.join("; ")}`);
        return { endpoints, clusters: clusters.size, attributes };
    },

    async remove() {
        const node = peer();
        await node.decommission();
        return {};
    },

    async forget() {
        const node = peer();
        await node.delete();
        return {};
    },

    // A command expected to fail is bounded tighter than the rest without a new controller.
    async timeout(seconds) {
        const value = Number(seconds);
        if (!(value > 0)) throw new Error("timeout needs a number of seconds");
        options.timeout = value;
        return { seconds: value };
    },
};

let failed = false;
async function run(line) {
    const [command, ...args] = line.trim().split(/\s+/);
    if (!command) return true;
    if (command === "quit") return false;
    const handler = commands[command];
    if (!handler) {
        failed = true;
        answer({ command, ok: false, error: `unknown command ${command}` });
        return true;
    }
    const started = Date.now();
    try {
        const result = await withTimeout(handler(...args), command);
        answer({ command, ok: true, ms: Date.now() - started, ...result });
    } catch (error) {
        failed = true;
        const causes = [];
        for (let e = error; e; e = e.cause) {
            const message = String(e.message ?? e);
            if (!causes.some(known => known.includes(message))) causes.push(message);
        }
        answer({ command, ok: false, ms: Date.now() - started, error: causes.join(": ") });
    }
    return true;
}

if (argv.length) {
    for (const line of argv.join(" ").split(",")) {
        if (!(await run(line))) break;
    }
} else {
    for await (const line of createInterface({ input: process.stdin })) {
        if (!(await run(line))) break;
    }
}
await controller.close();
process.exit(failed ? 1 : 0);
