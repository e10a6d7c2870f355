// Builds the differential corpus for the URL parser and records what Node's
// URL makes of every case. Run once after changing the corpus:
//   node platform/url/tests/gen_url_cases.mjs          (writes url_cases.json beside this file)
//   node platform/url/tests/gen_url_cases.mjs --print  (prints the same JSON; the C++ test uses it)
import { writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const cases = [];
const add = (base, ...inputs) => {
  for (const input of inputs) cases.push({ input, base });
};

// Printable ASCII without the characters that end the component at hand.
const printable = (exclude) => {
  let s = '';
  for (let c = 0x20; c < 0x7f; ++c) {
    const ch = String.fromCharCode(c);
    if (!exclude.includes(ch)) s += ch;
  }
  return s;
};

// Scheme and host case, default ports, empty paths.
add(null,
  'HTTP://EXAMPLE.COM/', 'http://example.com', 'HtTpS://Ex.Com:443/a/../b', 'https://example.com:443/',
  'http://example.com:80/', 'http://example.com:8080/', 'ws://h:80/', 'ws://h:443/', 'wss://h:443/x',
  'wss://h:80/', 'ftp://h:21/', 'ftp://h:22/', 'https://h:80/', 'http://h:0/', 'http://h:65535/',
  'http://h:65536/', 'http://h:00080/', 'http://h:0000000000000000000000443/', 'http://h:/',
  'http://h:8a/', 'http://h:-1/', 'http://h: 80/', 'http://h:80:90/', 'http://h:99999999999999999999/',
  'http://h:80?q', 'http://h:80#f', 'http://h:80\\p', 'sc://h:80/', 'sc://h:0x50/', 'sc://h:/',
  'file://h:80/');

// Special-scheme slashes.
add(null,
  'http:example.com/', 'http:/example.com/', 'http:///example.com/', 'http:\\\\example.com\\a\\b',
  'http://example.com\\a\\..\\b', 'http:////////example.com', 'https:\\/\\/h/', 'http:/\\/\\h/p',
  'http://ex\\ample/', 'ws:h', 'wss:/h/');

// Dot segments.
add(null,
  'http://example.com/a/./b/../c', 'http://example.com/..', 'http://example.com/a/b/..',
  'http://example.com/a/b/.', 'http://example.com/a/%2e%2E/c', 'http://example.com/a/.%2e/c',
  'http://example.com/a/%2E./c', 'http://example.com/a/%2e/c', 'http://example.com/a/..%2f/c',
  'http://example.com/.../x', 'http://example.com/a/b/../../../..', 'http://example.com//a//b',
  'http://example.com/a/..?q', 'http://example.com/a/.#f', 'http://example.com/a/%2e%2e%2e/b',
  'http://example.com/a\\..\\..\\b', 'http://example.com/./', 'http://example.com/%2e',
  'sc://h/a/../b/./c', 'sc:/a/../../b', 'sc:/a/..', 'sc:a/../b', 'sc:/.//p', 'sc:/..//p', 'sc:/a/..//p',
  'sc:////p', 'sc://h//p/../..');

// Queries and fragments.
add(null,
  'http://example.com/a?b#c', 'http://example.com?q', 'http://example.com#f', 'http://example.com/?',
  'http://example.com/#', 'http://example.com/?#', 'http://h#f?g', 'http://h?q#f?g#',
  'http://h/?q=1&q=2', 'http://h/p?q#f#g', 'http://h/?a b', "http://h/?a'b", "sc://h/?a'b",
  'http://h/#a b', 'http://h/?ü#ü', 'http://h/?%zz#%zz');

// Credentials.
add(null,
  'http://user:pass@h/', 'http://user@h/', 'http://:pass@h/', 'http://@h/', 'http://user:@h/',
  'http://:@h/', 'http://a@b@c/', 'http://a:b:c@h/', 'http://us er:p@ss@h/', 'http://ü:ö@h/',
  'http://%61:%62@h/', 'http://a;b=c@h/', 'http://@/', 'http://user@/', 'http://a:b@h:8080/',
  'sc://user:pass@h/p', 'http://[::1]@h/', 'http://user:pa[]ss@h/', 'http://u%40@h',
  'http://a/b@c', 'http://a:b@c:d/', 'sc://@h', 'sc://:@h', 'sc://u@', 'sc://u@/p', 'https://@',
  'http://u:p@/x', 'http://a@b:c@d/', 'http://a\\b@c/', 'sc://a\\b@c/');

// IPv4 hosts, including the numeric shorthands.
add(null,
  'http://127.0.0.1/', 'http://0x7f.1/', 'http://0x7f.0.0.1/', 'http://0177.0.0.1/', 'http://2130706433/',
  'http://0x7F000001/', 'http://127.1/', 'http://127.0.1/', 'http://1.2.3.4./', 'http://1.2.3.4../',
  'http://256.0.0.1/', 'http://1.2.3.256/', 'http://1.2.65536/', 'http://1.2.65535/',
  'http://1.16777215/', 'http://1.16777216/', 'http://4294967295/', 'http://4294967296/',
  'http://0x100000000/', 'http://0xffffffff/', 'http://09.1/', 'http://08/', 'http://0x/',
  'http://0x.0x.0/', 'http://0X10.0x10.0x10.0X10/', 'http://1.2.3.4.5/', 'http://a.1/', 'http://1.a/',
  'http://1.0x/', 'http://0xg/', 'http://%30x7f.1/', 'http://１２７.０.０.１/', 'http://0.0.0.0/',
  'http://00000000000000000000000000000001/', 'http://1.2.3.09/', 'http://1.2.3.0x9/',
  'http://999999999999999999999/', 'http://0x00000000000000000000000000000000000001/',
  'sc://1.2.3/', 'sc://0x7f.1/', 'http://1.2.3.4:80/', 'http://example.123/', 'http://123.example/',
  'http://foo.0x1/', 'http://0x1.foo/', 'http://1..2/', 'http://.1/', 'http://1.2.3.4.5./',
  'http://0..0x300/', 'http://01.02.03.04/', 'http://0x7f.00000000001/', 'http://1e1/',
  'http://1.2.3.4%2e/', 'file://127.1/x', 'ftp://0x7f000001:21/');

// IPv6 hosts.
add(null,
  'http://[::1]/', 'http://[0:0:0:0:0:0:0:1]/', 'http://[1:0:0:2::3:0]/', 'http://[2001:DB8::1]/',
  'http://[::]/', 'http://[1::]/', 'http://[::ffff:192.168.0.1]/', 'http://[::127.0.0.1]/',
  'http://[1:2:3:4:5:6:7:8]/', 'http://[1:2:3:4:5:6:7:8:9]/', 'http://[1:2:3:4:5:6:7::]/',
  'http://[::1:2:3:4:5:6:7]/', 'http://[1::2::3]/', 'http://[:1]/', 'http://[1:]/', 'http://[::1/',
  'http://::1]/', 'http://[12345::]/', 'http://[::1.2.3]/', 'http://[::1.2.3.4.5]/',
  'http://[::01.2.3.4]/', 'http://[::1.2.3.256]/', 'http://[1:2:3:4:5:6:1.2.3.4]/',
  'http://[1:2:3:4:5:6:7:1.2.3.4]/', 'http://[0:0:1:0:0:0:0:0]/', 'http://[1:0:0:0:1:0:0:0]/',
  'http://[1:0:0:1:0:0:1:1]/', 'http://[0:1:0:1:0:1:0:1]/', 'http://[::1]:8080/', 'http://[::1]:80/',
  'http://[v1.x]/', 'http://[%3A%3A1]/', 'sc://[::1]/', 'sc://[::1/', 'http://[::1]x/',
  'http://[fe80::1%25eth0]/', 'http://[FFFF::]/', 'http://[0000:0000::00001]/', 'http://[::0.0.0.0]/',
  'http://[1:2::7:8]/', 'http://[::1.2.3.]/', 'http://[::.1.2.3]/', 'http://[a:b:c:d:e:f:1.2.3.4]/',
  'http://[]/', 'http://[:]/', 'http://[:::]/', 'http://[1:::2]/', 'file://[1::2]/x', 'sc://[1:2]/',
  'http://[::1]:/', 'http://[0:0::0:0:8]/');

// International domain names.
add(null,
  'http://Bücher.de/', 'http://bücher.DE/', 'http://xn--bcher-kva.de/', 'http://XN--BCHER-KVA.de/',
  'http://münchen.de/path', 'http://☃.net/', 'http://💩.la/', 'http://日本語.jp/', 'http://пример.рф/',
  'http://例え.テスト/', 'http://faß.de/', 'http://ΣΌΛΟΣ.gr/', 'http://ςa.gr/', 'http://a\u200Cb.com/',
  'http://a\u200Db/', 'http://\u0915\u094D\u200D\u0937.in/', 'http://xn--zz.com/', 'http://xn--a.com/',
  'http://xn--/', 'http://xn--ls8h.la/', 'http://a.xn--ls8h/', 'http://ab--cd.com/', 'http://-a-.com/',
  'http://a..b/', 'http://.example/', 'http://example./', 'http://example../', 'http://ex%41mple.com/',
  'http://%F0%9F%92%A9.la/', 'http://%ff.com/', 'http://\u00ADexample.com/', 'http://ＥＸＡＭＰＬＥ.com/',
  'http://example。com/', 'http://\uFFFD/', 'http://ex ample.com/', 'http://ex%20ample.com/',
  'http://ex<ample.com/', 'http://a%25b/', 'http://a%b/', 'http://a^b/', 'http://a|b/', 'http://a_b.com/',
  'http://a*b/', "http://a!b$c&d'e(f)g+h,i;j=k/", 'http://a\u0001b/', 'http://a\u007Fb/',
  'http://a%00b/', 'http://\u05D0\u05D1.com/', 'http://\u05D0a.com/', 'http://a\u05D0.com/',
  'http://XN--LS8H.la/', 'http://xn--abc-.com/', 'http://xn--ls8h.xn--ls8h/',
  'http://' + 'a'.repeat(70) + '.com/', 'http://ü' + 'a'.repeat(70) + '.com/', 'http://ü..com/',
  'http://ü-.com/', 'http://-ü.com/', 'http://ab--ü.com/', 'http://\u00AD/', 'http://%C2%AD/',
  'http://\u2488.com/', 'http://ⓐⓑⓒ.com/', 'http://x\u0301.com/', 'http://\u0301x.com/',
  'http://ü.example%2Ecom/', 'http://ü%2e/', 'http://Ü.ÖÄ/', 'http://\u3002/', 'http://a.\u3002/',
  'http://ü\u0000/', 'http://ü%/', 'http://1.2.ü/', 'http://ü.1/', 'http://xn--ls8h.1/',
  'http://\uFF10x7f.1/', 'http://xn--bcher-kva.xn--bcher-kva/', 'http://xn---/', 'http://xn--a-ecp.ru/',
  'sc://Bücher.de/', 'sc://xn--zz/', 'file://Bücher.de/x', 'http://\u0627\u0644\u0639\u0631\u0628\u064A\u0629.com/',
  'http://\u0627\u0661\u0662/', 'http://\u200B.com/', 'http://\uFEFFexample.com/', 'http://a\u2060b.com/');

// Non-special schemes and opaque paths.
add(null,
  'sc://host/path', 'SC://HOST/Path', 'sc://ho st/', 'sc://h%20st/', 'sc://ü/', 'sc://a:80/',
  'sc://a:b/', 'sc:///path', 'sc://', 'sc:', 'sc:/', 'sc://h\\p', 'sc:\\a', 'sc:/a\\b', 'sc://h/%zz',
  'sc:a b', 'sc:a\tb', 'sc: a', 'sc:a#b c', 'sc:a?b c', 'sc:\u0001', 'sc:ü', 'sc:a b ?x', 'sc:a b #x',
  'mailto:user@example.com', 'javascript:alert(1)', 'data:text/plain,hello world',
  'urn:isbn:0451450523', 'tel:+1-555-0100', 'git+ssh://git@example.org/x.git', 'a1+-.:x',
  '1a:b', 'a_b:x', '1http://h', '-x:y', ':x', '://h', 'http//h', 'sc://h?q', 'sc:?q', 'sc:#f',
  'sc://h#f', 'sc:/a b', 'sc://a<b/', 'sc://a>b/', 'sc://a^b/', 'sc://a|b/', 'sc://a%b/', 'sc://a!b/',
  'sc://a b/', 'sc://a@b@c/', 'sc://[/', 'sc://]/', 'sc://:/', 'sc://h:999999/', 'sc://h:65535/',
  'sc://\u0001/', 'sc://a\u007Fb/', 'blob:https://example.com/uuid', 'blob:ftp://x/', 'blob:d3958f5c',
  'blob:http://h:8080/x', 'blob:file:///x', 'about:blank', 'about:blank#x', 'nonspecial:/.//p',
  'nonspecial:/..//p', 'view-source:http://h/', 'sc:' + printable('?#'),
  'sc://h/' + printable('?#/'), 'sc://h/?' + printable('#'), 'sc://h/#' + printable(''));

// File URLs.
add(null,
  'file:///C:/path', 'file:///C|/path', 'file:C:/x', 'file:/C:/x', 'file://C:/x', 'file:///c:/../..',
  'file://localhost/etc', 'file://LOCALHOST/x', 'file://localhost', 'file://localhost/',
  'file://host/share/x', 'file://HOST/x', 'file:///', 'file:', 'file:/', 'file://', 'file:?q',
  'file:#f', 'file:///a/../../b', 'file:\\\\server\\share\\x', 'FILE:///X', 'file://1.2.3.4/x',
  'file://ü/x', 'file://host:80/', 'file:///C:/a/../../..', 'file:///C:', 'file:/C|', 'file://C|/',
  'file:///%43:/x', 'file:c:\\foo\\bar.html', 'file:..', 'file:a', 'file:///C:/x/..',
  'file:///a b', 'file:///a%20b', 'file:////x', 'file://a\\b', 'file://host/C|/x', 'file:///C:x',
  'file:///Cx/', 'file:///C:/../D:/', 'file://%41/', 'file://a b/', 'file://[v]/', 'file:C|',
  'file:///C%3A/', 'file:///C%7C/', 'file://h/?q#f', 'file:///C:?q');

// Tabs, newlines, controls and spaces.
add(null,
  '  http://h/  ', '\u0000http://h/\u001F', '\thttp://h/\t', 'ht\ttp://h/', 'http://h/a\nb',
  'http://h\r\n.com/', '  ', '', '\u0000', 'http://h/ a', 'http://h/\u00A0', 'http://h/\u0001',
  '\u000Bhttp://h/', 'http://h/\u007F', 'http://h/a b ', 'http://h/a\u3000b', '\u3000http://h/',
  'http://h/\u2028', 'h\nt\rt\tp://h\n/p\ta\rth?q\nq#f\tf', 'http://u\ts\ner@h/', 'http://h:8\t0/');

// Percent-encoding in every component.
add(null,
  'http://h/' + printable('?#'), 'http://h/?' + printable('#'), 'http://h/#' + printable(''),
  'http://' + printable('/?#@\\') + '@h/', 'sc://' + printable('/?#@') + '@h/',
  'http://h/ü?ü#ü', 'http://h/💩', 'http://h/%', 'http://h/%2', 'http://h/%zz', 'http://h/%41',
  'http://h/%e2%82%ac', 'http://h/\u{10FFFF}', 'http://h/\uFFFF', 'http://h/a%2Fb', 'http://h/{}|^`');

// Relative references.
const rfc = 'http://a/b/c/d;p?q';
add(rfc,
  'g:h', 'g', './g', 'g/', '/g', '//g', '?y', 'g?y', '#s', 'g#s', 'g?y#s', ';x', 'g;x', 'g;x?y#s', '',
  '.', './', '..', '../', '../g', '../..', '../../', '../../g', '../../../g', '../../../../g', '/./g',
  '/../g', 'g.', '.g', 'g..', '..g', './../g', './g/.', 'g/./h', 'g/../h', 'g;x=1/./y', 'g;x=1/../y',
  'g?y/./x', 'g?y/../x', 'g#s/./x', 'g#s/../x', 'http:g', 'https:g', 'HTTP:g', 'http:', 'http:/g',
  'sc:g');
const page = 'http://example.com/dir/page?x#y';
add(page,
  '\\x', '\\\\other\\x', '//other', '///other', ' /x ', '\t/x\n', 'http://', 'http:/', 'http:x',
  '?', '#', '/..', '..\\x', './x\\y', '..%2fx', '%2e%2e/x', '%2E/x', '.%2E/x', 'ü', 'a b', 'a%zz',
  'a?b c#d e', 'a?ü#ü', "a?'\"<>`", "a#'\"<>`", 'a<>"`{}|^', '//h:8080', '//user@h', '//[::1]:443',
  '//h:443', '//0x7f.1', '/?q', 'mailto:x', '//@h', '//h:x', '//[::1', 'https:x', 'ws:x',
  '/\\//x', '\\\\', 'g\\h', '//ü/', '//xn--zz/', '?\u0001#\u0001', 'file:x', 'file:/x',
  '//:@h/', '\u0000/x', 'http:\\\\h\\', 'https://h:443');
add('https://u:p@example.org:8443/a/b?c',
  '', '?', '#', 'x', '/x', '//x', '..', '../..', '/..', 'https:x', 'https:/x', 'http:x', '//u2@h2',
  '?d', 'x?', 'x#');
add('file:///C:/dir/file',
  '..', '../../..', '/x', '//host/x', 'x', '?q', '#f', 'C|/y', '/C:/z', '\\\\srv\\x', 'file:x',
  'file:/x', 'D:', 'D|', '//C:/x', '', '/', '//', '///', 'file:', 'file:?q', '..\\..\\x',
  'c:/other', '/D|/x', 'file:D:/', '//localhost/x', '../D:/x');
add('file://host/dir/f', 'x', '/x', 'file:x', 'C:/x', '..', '?q', '#f', '', '//', '/C:/x', '//h2/y');
add('file:///', 'C:', 'C:/', '/C|/x', 'x', '..');
add('sc://h/a/b', 'c', '../c', '/c', '//other/c', '?q', '#f', '', '..', 'sc:c', 'x:y', '\\c',
  '../../..', '//', '///x', '//@h', 'sc://x');
add('sc:/a/b', 'c', '../..', '//h', '?q', '', '/x', '..//x');
add('sc:opaque', '#frag', 'x', '?q', '', 'http://h/', 'sc:y', '#', '/x');
add('sc:opaque?q', '#f');
add('data:text/plain,hi', '#x', 'x');
add('about:blank', '#x', '?x');
add('http://h', '', 'x', '..', '?q');
add('ws://h:8080/p', '//h2', 'x', 'wss:x', 'ws:x');
add('http://[::1]:8080/x', 'y', '//[::2]/', '?q');
add('http://1.2.3.4/', 'x', '//0x7f.1');
add('http://Bücher.de/a', 'b', '//ü');

// Addresses written without a scheme: most fail without a base, while "host:port"
// reads as a scheme followed by an opaque path.
add(null, 'example.com', 'example.com/path', 'localhost:8080', '//h/', '/path', '?q', '#f', 'h:80',
  'C:/x', 'c:\\x', 'foo@bar');

// Cases where Node 20's parser departs from the URL Standard. The fixture
// holds the standard's answer and keeps Node's beside it as "node".
const emptiedPath = 'a ".." that empties the path still leaves one empty segment';
const divergences = [
  { input: '../../..', base: 'sc://h/a/b', expect: { href: 'sc://h/', pathname: '/' }, why: emptiedPath },
  { input: '../..', base: 'sc:/a/b', expect: { href: 'sc:/', pathname: '/' }, why: emptiedPath },
  { input: 'sc:/..', base: null, expect: { href: 'sc:/', pathname: '/' }, why: emptiedPath },
  { input: 'sc://h/usr/../..', base: null, expect: { href: 'sc://h/', pathname: '/' }, why: emptiedPath },
  { input: 'file:///C:abc/..', base: null, expect: { href: 'file:///', pathname: '/' },
    why: 'only a segment that is exactly a drive letter ("C:") survives ".."' },
  { input: 'x#f', base: 'sc:opaque', expect: { failure: true },
    why: 'against a base with an opaque path only a fragment may be resolved' },
  { input: 'http://a\u05D0.com/', base: null, expect: { failure: true },
    why: 'bidi rule: a label that starts left-to-right may not hold a right-to-left letter' },
  { input: 'http://\u05D0.1a/', base: null, expect: { failure: true },
    why: 'bidi rule: in a domain with a right-to-left label, no label may start with a digit' },
  { input: 'http://\u0915\u094D\u200D\u200D.in/', base: null, expect: { failure: true },
    why: 'joiner rule: a zero width joiner must follow a virama, not another joiner' },
  { input: 'http://xn--abc-.com/', base: null, expect: { failure: true },
    why: 'a punycode label that decodes to plain ASCII is invalid' },
];
add(null, 'sc:/..', 'sc://h/usr/..', 'sc://h/usr/../..', 'file:///C:abc/..', 'file:///C:/..',
  'http://\u05D0.1a/', 'http://\u0915\u094D\u200D\u200D.in/', 'http://\u0915\u094D\u200C.in/');
add('sc:opaque', 'x#f');

const nodeOutcome = ({ input, base }) => {
  try {
    const url = base === null ? new URL(input) : new URL(input, base);
    return {
      input, base, href: url.href, origin: url.origin, protocol: url.protocol, username: url.username,
      password: url.password, host: url.host, hostname: url.hostname, port: url.port,
      pathname: url.pathname, search: url.search, hash: url.hash,
    };
  } catch {
    return { input, base, failure: true };
  }
};

const outcome = (item) => {
  const result = nodeOutcome(item);
  const divergence = divergences.find((d) => d.input === item.input && d.base === item.base);
  if (!divergence) return result;
  const node = result.failure ? 'failure' : result.href;
  if (divergence.expect.failure) return { input: item.input, base: item.base, failure: true, node, why: divergence.why };
  return { ...result, ...divergence.expect, node, why: divergence.why };
};

const document = {
  generator: `node ${process.version}`,
  cases: cases.map(outcome),
};
const text = JSON.stringify(document, null, 1) + '\n';
if (process.argv.includes('--print')) {
  process.stdout.write(text);
} else {
  const target = join(dirname(fileURLToPath(import.meta.url)), 'url_cases.json');
  writeFileSync(target, text);
  console.log(`${document.cases.length} cases written to ${target}`);
}
