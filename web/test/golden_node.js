// The library's golden set replayed through the WebAssembly module under
// node, with the conversion calls of kal.h themselves: each sample deck
// imported (its cards compared with tests/golden/expected), each import
// exported in every layout and part (byte for byte) and re-scrambled in the
// zun and vek selections (cards compared); then the calls' failures, whose
// return values and messages must be those of the native library, and
// running out of memory.
//
//   node --test golden_node.js
//
// Environment: KAL_ROOT (the source tree), KAL_MODULE (build/web/web/kal-module.js),
// KAL_TOOL (the native kal, for the messages of the failing calls).
'use strict';

const assert = require('node:assert/strict');
const { describe, it, before } = require('node:test');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const root = process.env.KAL_ROOT || path.resolve(__dirname, '../..');
const modulePath = process.env.KAL_MODULE || path.join(root, 'build/web/web/kal-module.js');
const tool = process.env.KAL_TOOL || path.join(root, 'build/default/tools/kal/kal');
const expectedDir = path.join(root, 'tests/golden/expected');

let M;
// What the module wrote to standard error (the library's default message
// handler), line by line.
const stderr = [];

before(async () => {
  const createKalModule = require(modulePath);
  M = await createKalModule({
    printErr: (line) => stderr.push(line),
    // The library reads its settings from the environment at each call;
    // the module's environment is made when it starts.
    preRun: [(module) => { module.ENV.KAL_INSTALL_DIR = '/examples'; }],
  });
  M.FS.mkdir('/examples');
  for (const name of ['ge2.dav', 'deck.lor', 'deck.zun', 'M_X.IND']) {
    M.FS.writeFile('/examples/' + name, fs.readFileSync(path.join(root, 'examples', name)));
  }
  M.FS.mkdir('/out');
});

const call = (name, ...args) => M.ccall(name, 'number', args.map(() => 'string'), args);

// The cards of a scrambled file of the module's file system, as the golden
// files hold them: one a line, trimmed.
function cards(file) {
  const info = JSON.parse(takeText(M.ccall('kal_web_open', 'number', ['string', 'string'], [file, ''])));
  assert.ok(info.deck, file + ': ' + JSON.stringify(info.problems));
  const text = takeText(M._kal_web_cards(info.deck, 0, info.cards));
  M._kal_web_close(info.deck);
  return text;
}

function takeText(pointer) {
  assert.notEqual(pointer, 0);
  const end = M.HEAPU8.indexOf(0, pointer);
  const text = Buffer.from(M.HEAPU8.subarray(pointer, end)).toString('latin1');
  M._kal_web_free(pointer);
  return text;
}

const expected = (name) => fs.readFileSync(path.join(expectedDir, name));

describe('the golden set through the module', () => {
  const runs = [
    ['ge2.dav', '-dav', '-std'],
    ['ge2.dav', '-dav', '-w'],
    ['deck.lor', '-lor', '-w'],
    ['deck.zun', '-zun', '-w'],
  ];
  for (const [deck, layout, scope] of runs) {
    it(`${deck} ${scope}: the import, every export and both re-scrambles`, () => {
      const name = deck + '.' + scope.slice(1);
      const enc = '/out/' + name + '.enc';
      assert.equal(call('kal_imp', scope, layout, '-de', '/examples/' + deck, enc), 0, stderr.join('\n'));
      assert.equal(cards(enc), expected(name + '.cards').toString('latin1'));
      for (const exportScope of ['-std', '-w']) {
        for (const exportLayout of ['-lor', '-dav', '-tavrel', '-zun', '-vek']) {
          const out = name + '.' + exportScope.slice(1) + '.' + exportLayout.slice(1);
          assert.equal(call('kal_exp', exportScope, exportLayout, '-ed', enc, '/out/' + out), 0, out);
          assert.ok(Buffer.from(M.FS.readFile('/out/' + out)).equals(expected(out)), out);
        }
      }
      for (const selection of ['-zun', '-vek']) {
        const out = name + '.ee.' + selection.slice(1);
        assert.equal(call('kal_exp', '-std', selection, '-ee', enc, '/out/' + out + '.enc'), 0, out);
        assert.equal(cards('/out/' + out + '.enc'), expected(out + '.cards').toString('latin1'), out);
      }
      // kal_export with "-tavrel" as its extra flag is the tavrel export.
      assert.equal(call('kal_export', '-w', '-lor', '-ed', enc, '/out/extra', '-tavrel'), 0);
      assert.ok(Buffer.from(M.FS.readFile('/out/extra')).equals(expected(name + '.w.tavrel')));
    });
  }
});

describe('failures through the module', () => {
  // The native library's return value and messages for the same call, made
  // by `kal call` in a folder that holds the same files under the same names.
  function native(args) {
    const dir = fs.mkdtempSync(path.join(require('node:os').tmpdir(), 'kal-golden-'));
    fs.copyFileSync(path.join(root, 'examples/ge2.dav'), path.join(dir, 'ge2.dav'));
    fs.writeFileSync(path.join(dir, 'short.enc'), 'too short');
    const run = spawnSync(tool, ['call', ...args], {
      cwd: dir, env: Object.assign({}, process.env, { KAL_KEY_FILE: path.join(root, 'data/kal.key') }),
    });
    fs.rmSync(dir, { recursive: true, force: true });
    // The tool prefixes the library's messages and adds its own reasons on
    // lines of their own; the library's are those naming a call's failure.
    const messages = run.stderr.toString().split('\n')
      .filter((line) => /^kal: (Invalid flag|Cannot |Out of Memory)/.test(line))
      .map((line) => line.slice(5));
    return { rc: run.status === 0 ? 0 : -1, messages };
  }

  const cases = [
    ['kal_imp', '-x', '-dav', '-de', 'ge2.dav', 'a.enc'],
    ['kal_imp', '-std', '-xyz', '-de', 'ge2.dav', 'a.enc'],
    ['kal_imp', '-std', '-dav', '-ed', 'ge2.dav', 'a.enc'],
    ['kal_imp', '-std', '-dav', '-de', 'missing.dav', 'a.enc'],
    ['kal_exp', '-std', '-lor', '-ed', 'missing.enc', 'a.lor'],
    ['kal_exp', '-std', '-lor', '-ed', 'short.enc', 'a.lor'],
    ['kal_exp', '-std', '-bad', '-ed', 'short.enc', 'a.lor'],
    ['kal_exp', '-w', '-zun', '-ee', 'short.enc', 'b.enc'],
  ];

  before(() => {
    M.FS.mkdir('/fail');
    M.FS.chdir('/fail');
    M.FS.writeFile('/fail/ge2.dav', fs.readFileSync(path.join(root, 'examples/ge2.dav')));
    M.FS.writeFile('/fail/short.enc', 'too short');
  });

  it('returns what the native library returns, with its messages', () => {
    for (const args of cases) {
      stderr.length = 0;
      const rc = call(...args);
      const want = native(args);
      // One message each, but "-ee" with "-w", which the library refuses silently.
      assert.equal(want.messages.length, args[3] === '-ee' ? 0 : 1, args.join(' '));
      assert.deepEqual({ rc, messages: stderr.slice() }, want, args.join(' '));
      assert.equal(M.FS.analyzePath('/fail/' + args[5]).exists, false, 'no target after a failure');
    }
  });

  it('fails a call that runs out of memory, and goes on', () => {
    let big = '';
    for (let i = 0; i < 20000; ++i) big += 'R     RATES ' + String(i).padStart(8, '0') + '\n';
    M.FS.writeFile('/fail/big.lor', big);
    // The deck API's import holds the new file in memory: a failed
    // allocation is a C++ exception inside the library, caught there.
    // kal_imp streams it to its target: with no memory at all left, the
    // target is what cannot be created.
    const cases = [
      { leave: 2, run: () => JSON.parse(takeText(M.ccall('kal_web_import', 'number',
        ['string', 'number', 'number', 'string', 'string', 'string'], ['big.lor', 2, 1, '', '', 'big.enc']))),
        want: { ok: false, code: 4, error: 'Out of Memory!!!' }, messages: [] },
      { leave: 0, run: () => call('kal_imp', '-w', '-lor', '-de', 'big.lor', 'big.enc'),
        want: -1, messages: ["Cannot create file 'big.enc'"] },
    ];
    for (const c of cases) {
      stderr.length = 0;
      const held = M._kal_web_test_hold_memory(c.leave);
      assert.notEqual(held, 0);
      let got;
      try {
        got = c.run();
      } finally {
        M._kal_web_test_release_memory(held);
      }
      assert.deepEqual(got, c.want);
      assert.deepEqual(stderr, c.messages);
      assert.equal(M.FS.analyzePath('/fail/big.enc').exists, false);
      assert.equal(call('kal_imp', '-w', '-lor', '-de', 'big.lor', 'big.enc'), 0, 'the module works on');
      M.FS.unlink('/fail/big.enc');
    }
  });
});
