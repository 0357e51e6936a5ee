// An independent implementation of the screen key envelope on node's crypto (ECDH P-256,
// HKDF-SHA256, AES-256-GCM), for the client's tests to check theirs against. Reads one JSON
// request on stdin and writes one JSON answer on stdout:
//   {"mode": "keypair"}                                              -> {publicKey, privateKey}
//   {"mode": "wrap", recipientPublicKey, context, mediaKeyHex}       -> {envelope}
//   {"mode": "unwrap", privateKey, envelope, context}                -> {mediaKeyHex}
// Keys are unpadded base64url: the public key as DER SubjectPublicKeyInfo, the private key as
// DER PKCS#8. A context is {shareId, publisherDeviceId, recipientDeviceId, watchSessionId, keyEpoch}.
import crypto from 'node:crypto';

const AAD_LABEL = 'vantrel.screen-share.key-aad.v1';
const WRAP_LABEL = 'vantrel.screen-share.k-wrap.v1';

const b64 = (bytes) => Buffer.from(bytes).toString('base64url');
const unb64 = (text) => Buffer.from(text, 'base64url');

function associatedData(c) {
  return Buffer.from(
    JSON.stringify([AAD_LABEL, 1, c.shareId, c.publisherDeviceId, c.recipientDeviceId, c.watchSessionId, c.keyEpoch]),
    'utf8',
  );
}

function wrappingKey(privateKey, publicKey, aad) {
  const secret = crypto.diffieHellman({ privateKey, publicKey });
  const salt = crypto.createHash('sha256').update(aad).digest();
  return Buffer.from(crypto.hkdfSync('sha256', secret, salt, Buffer.from(WRAP_LABEL, 'ascii'), 32));
}

const publicKeyOf = (text) => crypto.createPublicKey({ key: unb64(text), format: 'der', type: 'spki' });

function handle(request) {
  if (request.mode === 'keypair') {
    const { publicKey, privateKey } = crypto.generateKeyPairSync('ec', { namedCurve: 'prime256v1' });
    return {
      publicKey: b64(publicKey.export({ type: 'spki', format: 'der' })),
      privateKey: b64(privateKey.export({ type: 'pkcs8', format: 'der' })),
    };
  }
  const aad = associatedData(request.context);
  if (request.mode === 'wrap') {
    const ephemeral = crypto.generateKeyPairSync('ec', { namedCurve: 'prime256v1' });
    const key = wrappingKey(ephemeral.privateKey, publicKeyOf(request.recipientPublicKey), aad);
    const nonce = crypto.randomBytes(12);
    const cipher = crypto.createCipheriv('aes-256-gcm', key, nonce);
    cipher.setAAD(aad);
    const sealed = Buffer.concat([cipher.update(Buffer.from(request.mediaKeyHex, 'hex')), cipher.final(), cipher.getAuthTag()]);
    return {
      envelope: {
        protocolVersion: 1,
        algorithm: 'P256-HKDF-SHA256-A256GCM',
        ephemeralPublicKey: b64(ephemeral.publicKey.export({ type: 'spki', format: 'der' })),
        nonce: b64(nonce),
        ciphertext: b64(sealed),
      },
    };
  }
  if (request.mode === 'unwrap') {
    const privateKey = crypto.createPrivateKey({ key: unb64(request.privateKey), format: 'der', type: 'pkcs8' });
    const key = wrappingKey(privateKey, publicKeyOf(request.envelope.ephemeralPublicKey), aad);
    const sealed = unb64(request.envelope.ciphertext);
    const decipher = crypto.createDecipheriv('aes-256-gcm', key, unb64(request.envelope.nonce));
    decipher.setAAD(aad);
    decipher.setAuthTag(sealed.subarray(sealed.length - 16));
    const plain = Buffer.concat([decipher.update(sealed.subarray(0, sealed.length - 16)), decipher.final()]);
    return { mediaKeyHex: plain.toString('hex') };
  }
  throw new Error(`unknown mode ${request.mode}`);
}

let input = '';
process.stdin.setEncoding('utf8');
process.stdin.on('data', (chunk) => { input += chunk; });
process.stdin.on('end', () => {
  process.stdout.write(JSON.stringify(handle(JSON.parse(input))));
});
