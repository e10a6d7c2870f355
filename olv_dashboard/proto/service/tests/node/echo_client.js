// Calls Echo with @grpc/grpc-js over h2c and prints the reply as JSON.
//   node echo_client.js PORT MSG
// The messages are written and read by hand: EchoObj is one string field,
// StandardReply two.
const grpc = require('@grpc/grpc-js');

function varint(n) {
  const out = [];
  while (n >= 0x80) {
    out.push((n & 0x7f) | 0x80);
    n >>>= 7;
  }
  out.push(n);
  return out;
}

function encodeEcho(msg) {
  const text = Buffer.from(msg, 'utf8');
  return Buffer.concat([Buffer.from([0x0a, ...varint(text.length)]), text]);
}

function decodeStandardReply(buf) {
  const out = { result: '', status: '' };
  let i = 0;
  while (i < buf.length) {
    const key = buf[i++];
    let len = 0;
    let shift = 0;
    for (;;) {
      const b = buf[i++];
      len |= (b & 0x7f) << shift;
      shift += 7;
      if (b < 0x80) break;
    }
    const value = buf.subarray(i, i + len).toString('utf8');
    i += len;
    if (key === 0x0a) out.result = value;
    if (key === 0x12) out.status = value;
  }
  return out;
}

const [port, msg] = process.argv.slice(2);
const client = new grpc.Client(`127.0.0.1:${port}`, grpc.credentials.createInsecure());
client.makeUnaryRequest('/olv_dashboard.Dashboard/Echo', encodeEcho, decodeStandardReply, msg,
  { deadline: Date.now() + 10000 }, (error, reply) => {
    if (error) {
      console.log(JSON.stringify({ code: error.code, details: error.details }));
      process.exitCode = 1;
    } else {
      console.log(JSON.stringify(reply));
    }
    client.close();
  });
