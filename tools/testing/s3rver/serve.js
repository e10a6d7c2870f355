// Runs the S3 stand-in on 127.0.0.1 with a port the system picks, accepting
// only the key pair given in OLV_S3_ACCESS_KEY_ID / OLV_S3_SECRET_ACCESS_KEY.
// Prints "PORT <n>" once it listens. Usage: node serve.js <install dir> <data dir>
'use strict';
const path = require('path');

const [installDir, dataDir] = process.argv.slice(2);
const lib = path.join(installDir, 'node_modules', '@20minutes', 's3rver', 'lib');
const S3rver = require(path.join(lib, 's3rver.js'));
const Account = require(path.join(lib, 'models', 'account.js'));

const accessKeyId = process.env.OLV_S3_ACCESS_KEY_ID;
const secretAccessKey = process.env.OLV_S3_SECRET_ACCESS_KEY;
if (!accessKeyId || !secretAccessKey) {
  console.error('serve.js: OLV_S3_ACCESS_KEY_ID and OLV_S3_SECRET_ACCESS_KEY are required');
  process.exit(2);
}
Account.DUMMY_ACCOUNT.revokeAccessKey('S3RVER');
Account.DUMMY_ACCOUNT.createKeyPair(accessKeyId, secretAccessKey);

const server = new S3rver({ address: '127.0.0.1', port: 0, directory: dataDir, silent: true });
server.run().then(
  (address) => process.stdout.write(`PORT ${address.port}\n`),
  (err) => {
    console.error(`serve.js: ${err.message}`);
    process.exit(1);
  },
);
process.on('SIGTERM', () => server.close().then(() => process.exit(0)));
