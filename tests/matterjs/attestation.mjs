// Generates the test attestation set and setup data that tests provision into a device's key store:
// a PAI of our own under the public Matter test PAA (vendor FFF1), a DAC (vendor FFF1, product 8000)
// under it with its key, a Certification Declaration signed by the public test CD signing key, and the
// SPAKE2+ setup (a passcode and discriminator drawn now, a random salt, the verifier w0||L).
// Usage: node attestation.mjs OUTDIR. Writes into OUTDIR:
//   paa_cert.der, pai_cert.der, dac_cert.der   the chain, DER
//   dac_key.bin, dac_key.pem                   the DAC's private key: raw 32 bytes, and SEC1 PEM
//   cd.der, cd_signer_cert.der                 the declaration (CMS) and its signer's certificate
//   salt.bin, verifier.bin                     SPAKE2+ salt and w0||L (97 bytes)
//   setup.txt                                  key=value lines: the numbers and names
// Every file is written anew: a second run gives another set.
import { Bytes, Crypto, Environment, PrivateKey, Spake2p } from "@matter/main";
import {
    CertificationDeclaration,
    Dac,
    Pai,
    TestCert_PAA_FFF1_Cert,
    TestCert_PAA_FFF1_PrivateKey,
    TestCert_PAA_FFF1_PublicKey,
    TestCert_PAA_FFF1_SKID,
} from "@matter/main/protocol";
import { ManualPairingCodeCodec, QrPairingCodeCodec } from "@matter/main/types";
import nodeCrypto from "node:crypto";
import { mkdirSync, readFileSync, renameSync, rmSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const kVendorId = 0xfff1;
const kProductId = 0x8000;
const kVendorName = "Vexa Test";
const kProductName = "Vexa Light";
// The day the test devices were made, in the form setup.txt gives it (YYYY-MM-DD).
const kManufacturingDate = "2025-06-01";
const kDeviceTypeOnOffLight = 0x0100;
const kIterations = 1000;
const kMatterEpochOffset = 946684800; // 2000-01-01 in Unix seconds

const outDir = process.argv[2];
if (!outDir) {
    console.error("usage: node attestation.mjs OUTDIR");
    process.exit(2);
}

const crypto = Environment.default.get(Crypto);
const sha1 = async data => Bytes.of(await crypto.computeHash(data, "SHA-1"));

// The test CD signing key is public test material, but the package keeps it as a module constant next
// to the declaration code. Read it from there and check it against the signer's public key the package
// does export, so a changed package fails here rather than yielding a declaration nobody accepts.
function testCdSigningKey() {
    const protocolMain = fileURLToPath(import.meta.resolve("@matter/protocol"));
    const source = readFileSync(
        join(dirname(protocolMain), "certificate", "kinds", "CertificationDeclaration.js"),
        "utf8",
    );
    const match = /TestCMS_SignerPrivateKey\s*=\s*Bytes\.fromHex\(\s*"([0-9A-Fa-f]{64})"\s*\)/.exec(source);
    if (!match) throw new Error("the test CD signing key was not found in the installed matter.js");
    const key = PrivateKey(Bytes.fromHex(match[1]));
    if (!Bytes.areEqual(key.publicKey, CertificationDeclaration.testSignerInfo().publicKey)) {
        throw new Error("the test CD signing key does not match the test signer's public key");
    }
    return key;
}

// A passcode the commissioning rules accept: 1 to 99999998, none of the trivial ones.
function drawPasscode() {
    const trivial = new Set([12345678, 87654321]);
    for (let digit = 0; digit <= 9; digit++) trivial.add(digit * 11111111);
    for (;;) {
        const passcode = nodeCrypto.randomInt(1, 99999999);
        if (!trivial.has(passcode)) return passcode;
    }
}

function sec1Pem(key) {
    const pub = Bytes.of(key.publicKey);
    const b64url = bytes => Buffer.from(bytes).toString("base64url");
    return nodeCrypto
        .createPrivateKey({
            key: {
                kty: "EC",
                crv: "P-256",
                d: b64url(Bytes.of(key.privateKey)),
                x: b64url(pub.slice(1, 33)),
                y: b64url(pub.slice(33, 65)),
            },
            format: "jwk",
        })
        .export({ type: "sec1", format: "pem" });
}

const notBefore = Math.floor(Date.now() / 1000) - kMatterEpochOffset - 86400;
const notAfter = 0; // no well-defined expiry
const paaKey = PrivateKey(TestCert_PAA_FFF1_PrivateKey, { publicKey: TestCert_PAA_FFF1_PublicKey });
const paaName = { commonName: "Matter Test PAA", vendorId: kVendorId };
const paiName = { commonName: "Vexa Test PAI 0xFFF1", vendorId: kVendorId };

const paiKey = await crypto.createKeyPair();
const paiSkid = await sha1(paiKey.publicKey);
const pai = new Pai({
    serialNumber: Bytes.of(nodeCrypto.randomBytes(8)),
    signatureAlgorithm: 1,
    publicKeyAlgorithm: 1,
    ellipticCurveIdentifier: 1,
    issuer: paaName,
    notBefore,
    notAfter,
    subject: paiName,
    ellipticCurvePublicKey: paiKey.publicKey,
    extensions: {
        basicConstraints: { isCa: true, pathLen: 0 },
        keyUsage: { keyCertSign: true, cRLSign: true },
        subjectKeyIdentifier: paiSkid,
        authorityKeyIdentifier: TestCert_PAA_FFF1_SKID,
    },
});
await pai.sign(crypto, paaKey);

const dacKey = await crypto.createKeyPair();
const dac = new Dac({
    serialNumber: Bytes.of(nodeCrypto.randomBytes(8)),
    signatureAlgorithm: 1,
    publicKeyAlgorithm: 1,
    ellipticCurveIdentifier: 1,
    issuer: paiName,
    notBefore,
    notAfter,
    subject: { commonName: "Vexa Test DAC 0xFFF1/0x8000", vendorId: kVendorId, productId: kProductId },
    ellipticCurvePublicKey: dacKey.publicKey,
    extensions: {
        basicConstraints: { isCa: false },
        keyUsage: { digitalSignature: true },
        subjectKeyIdentifier: await sha1(dacKey.publicKey),
        authorityKeyIdentifier: paiSkid,
    },
});
await dac.sign(crypto, paiKey);

const declaration = await new CertificationDeclaration(
    {
        formatVersion: 1,
        vendorId: kVendorId,
        produceIdArray: [kProductId],
        deviceTypeId: kDeviceTypeOnOffLight,
        certificateId: "CSA00000SWC00000-01",
        securityLevel: 0,
        securityInformation: 0,
        versionNumber: 1,
        certificationType: 0,
    },
    CertificationDeclaration.testSignerInfo().subjectKeyId,
).asSignedAsn1(crypto, testCdSigningKey());

const passcode = drawPasscode();
const discriminator = nodeCrypto.randomInt(0, 4096);
const salt = Bytes.of(nodeCrypto.randomBytes(16));
const { w0, L } = await Spake2p.computeW0L(crypto, { iterations: kIterations, salt }, passcode);
const verifier = Bytes.concat(Bytes.fromBigInt(w0, 32), Bytes.of(L));
if (verifier.byteLength !== 97) throw new Error(`verifier of ${verifier.byteLength} bytes`);

const qrCode = QrPairingCodeCodec.encode([
    {
        version: 0,
        vendorId: kVendorId,
        productId: kProductId,
        flowType: 0,
        discoveryCapabilities: 4, // on the IP network
        discriminator,
        passcode,
    },
]);
const manualCode = ManualPairingCodeCodec.encode({ discriminator, passcode });

// Written into a fresh folder beside the target and moved in place, so a reader never sees half a set.
const staging = `${outDir}.tmp-${process.pid}`;
rmSync(staging, { recursive: true, force: true });
mkdirSync(staging, { recursive: true });
const files = {
    "paa_cert.der": Bytes.of(TestCert_PAA_FFF1_Cert),
    "pai_cert.der": pai.asSignedDer(),
    "dac_cert.der": dac.asSignedDer(),
    "dac_key.bin": Bytes.of(dacKey.privateKey),
    "dac_key.pem": sec1Pem(dacKey),
    "cd.der": declaration,
    "cd_signer_cert.der": CertificationDeclaration.testSignerCertificate(),
    "salt.bin": salt,
    "verifier.bin": verifier,
    "setup.txt": [
        `passcode=${passcode}`,
        `discriminator=${discriminator}`,
        `iterations=${kIterations}`,
        `vendor_id=${kVendorId}`,
        `product_id=${kProductId}`,
        `vendor_name=${kVendorName}`,
        `product_name=${kProductName}`,
        `manufacturing_date=${kManufacturingDate}`,
        `qr_code=${qrCode}`,
        `manual_code=${manualCode}`,
        "",
    ].join("\n"),
};
for (const [name, data] of Object.entries(files)) {
    writeFileSync(join(staging, name), typeof data === "string" ? data : Buffer.from(Bytes.of(data)), {
        mode: name.startsWith("dac_key") ? 0o600 : 0o644,
    });
}
rmSync(outDir, { recursive: true, force: true });
renameSync(staging, outDir);
