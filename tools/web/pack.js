#!/usr/bin/env node
// The site's files that are made rather than copied:
//   pack.js bundle OUT NAME=FILE...   one file holding all the named files:
//                                     a 4-byte little-endian length, that many
//                                     bytes of JSON [{name, size}], then each
//                                     file's bytes in that order
//   pack.js compress FILE...          FILE.gz and FILE.br beside each file, for
//                                     servers that hand out pre-compressed copies
'use strict';

const fs = require('node:fs');
const zlib = require('node:zlib');

function bundle(out, pairs) {
  const files = pairs.map((pair) => {
    const at = pair.indexOf('=');
    if (at <= 0) throw new Error(`not NAME=FILE: ${pair}`);
    return {name: pair.slice(0, at), bytes: fs.readFileSync(pair.slice(at + 1))};
  });
  const header = Buffer.from(JSON.stringify(files.map((f) => ({name: f.name, size: f.bytes.length}))));
  const length = Buffer.alloc(4);
  length.writeUInt32LE(header.length);
  fs.writeFileSync(out, Buffer.concat([length, header, ...files.map((f) => f.bytes)]));
}

function compress(files) {
  for (const file of files) {
    const bytes = fs.readFileSync(file);
    fs.writeFileSync(`${file}.gz`, zlib.gzipSync(bytes, {level: 9}));
    fs.writeFileSync(`${file}.br`, zlib.brotliCompressSync(bytes, {
      params: {[zlib.constants.BROTLI_PARAM_QUALITY]: 11, [zlib.constants.BROTLI_PARAM_SIZE_HINT]: bytes.length},
    }));
  }
}

const [what, ...rest] = process.argv.slice(2);
try {
  if (what === 'bundle' && rest.length >= 1) bundle(rest[0], rest.slice(1));
  else if (what === 'compress') compress(rest);
  else throw new Error('usage: pack.js bundle OUT NAME=FILE... | pack.js compress FILE...');
} catch (e) {
  console.error(`pack.js: ${e.message}`);
  process.exit(1);
}
