// Validates a BagIt bag (RFC 8493): node validate.js BAG. Prints "valid" and exits 0,
// or names every fault and exits 1. The bag is read through the npm bagit library
// (its manifests); every file's SHA-256 is computed here with node:crypto.
'use strict';
const fs = require('fs');
const path = require('path');
const crypto = require('crypto');
const Bag = require('bagit');

const root = process.argv[2];
const faults = [];
const sha256 = (file) => crypto.createHash('sha256').update(fs.readFileSync(file)).digest('hex');
// A manifest's path: %0A, %0D and %25 stand for LF, CR and %.
const decode = (p) => p.replace(/%0A/gi, '\n').replace(/%0D/gi, '\r').replace(/%25/g, '%');

function filesUnder(dir) {
  const out = [];
  for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
    const p = path.join(dir, e.name);
    if (e.isDirectory()) out.push(...filesUnder(p));
    else out.push(p);
  }
  return out;
}

function check(bag, name, payload) {
  return bag.readManifest(name).then((entries) => {
    const listed = new Set();
    for (const [p, digest] of Object.entries(entries)) {
      if (p === 'undefined' || p === '') continue;  // the line after the last newline
      const file = path.join(root, decode(p));
      listed.add(path.resolve(file));
      if (!/^[0-9a-f]{64}$/.test(digest)) faults.push(`${name}: ${p}: not a SHA-256: ${digest}`);
      else if (!fs.existsSync(file)) faults.push(`${name}: ${p}: missing`);
      else if (sha256(file) !== digest) faults.push(`${name}: ${p}: SHA-256 differs`);
    }
    if (payload) {
      for (const f of filesUnder(path.join(root, 'data')))
        if (!listed.has(path.resolve(f))) faults.push(`${name}: ${path.relative(root, f)} is not listed`);
    }
    return listed;
  });
}

const bag = new Bag(root);
const declaration = fs.readFileSync(path.join(root, 'bagit.txt'), 'utf8');
if (!/^BagIt-Version: \d+\.\d+\r?\nTag-File-Character-Encoding: UTF-8\r?\n?$/.test(declaration))
  faults.push(`bagit.txt: not a bag declaration: ${JSON.stringify(declaration)}`);
if (!bag.isDirectory(path.join(root, 'data'))) faults.push('data/ is missing');
const info = fs.readFileSync(path.join(root, 'bag-info.txt'), 'utf8');
check(bag, 'sha256', true)
  .then(() => {
    const oxum = /^Payload-Oxum: (\d+)\.(\d+)$/m.exec(info);
    const files = filesUnder(path.join(root, 'data'));
    const octets = files.reduce((n, f) => n + fs.statSync(f).size, 0);
    if (!oxum) faults.push('bag-info.txt: no Payload-Oxum');
    else if (Number(oxum[1]) !== octets || Number(oxum[2]) !== files.length)
      faults.push(`bag-info.txt: Payload-Oxum ${oxum[1]}.${oxum[2]}, the payload is ${octets}.${files.length}`);
    // The tag manifest (the library reads payload manifests only), in the same form.
    const text = fs.readFileSync(path.join(root, 'tagmanifest-sha256.txt'), 'utf8');
    const tags = text.split('\n').filter(Boolean).map((line) => line.split(' '));
    for (const name of ['bagit.txt', 'bag-info.txt', 'manifest-sha256.txt'])
      if (!tags.some(([, , p]) => p === name)) faults.push(`tagmanifest-sha256.txt: ${name} is not listed`);
    for (const [digest, , p] of tags) {
      const file = path.join(root, decode(p));
      if (!fs.existsSync(file) || sha256(file) !== digest) faults.push(`tagmanifest-sha256.txt: ${p} differs`);
    }
  })
  .then(() => {
    if (faults.length) {
      for (const f of faults) console.log(f);
      process.exit(1);
    }
    console.log('valid');
  })
  .catch((e) => {
    console.log(`cannot read the bag: ${e}`);
    process.exit(1);
  });
