// The web page in a real browser: Debian's chromium, headless, driven by
// playwright-core against a static server on the loopback address (and once
// opened from disk).  Every conversion the page makes is compared with the
// same conversion made natively by the kal tool: card files byte for byte,
// new scrambled files (whose key material is random) through their cards,
// decoded natively.
//
//   node --test page_test.js
//
// Environment: KAL_SITE (the assembled page, build/web/web/site), KAL_TOOL
// (the native kal), KAL_ROOT (the source tree, for examples/ and the key),
// KAL_CHROMIUM (default /usr/bin/chromium), KAL_WEB_SCREENSHOT (a PNG to
// take of the page with a file open and an import's changes shown).
'use strict';

const assert = require('node:assert/strict');
const { describe, it, before, after } = require('node:test');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const { chromium } = require('playwright-core');

const root = process.env.KAL_ROOT || path.resolve(__dirname, '../..');
const site = process.env.KAL_SITE || path.join(root, 'build/web/web/site');
const tool = process.env.KAL_TOOL || path.join(root, 'build/default/tools/kal/kal');
const examples = path.join(root, 'examples');
const defaultKey = path.join(root, 'data/kal.key');
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'kal-web-'));

// ---- native references ------------------------------------------------------------

// `kal call ...` with the default key (or `key`) and no reference folder
// unless `installDir` is given.
function kalCall(args, { key = defaultKey, installDir } = {}) {
  const env = Object.assign({}, process.env, { KAL_KEY_FILE: key });
  delete env.KAL_INSTALL_DIR;
  if (installDir) env.KAL_INSTALL_DIR = installDir;
  execFileSync(tool, ['call', ...args], { env, stdio: ['ignore', 'ignore', 'pipe'] });
}

function kalJson(args, key = defaultKey) {
  let out;
  try {
    out = execFileSync(tool, args, { env: Object.assign({}, process.env, { KAL_KEY_FILE: key }) });
  } catch (error) {
    out = error.stdout;  // verify exits 1 on a damaged file, with its JSON
  }
  return JSON.parse(out.toString());
}

let serial = 0;
function workFile(name) {
  const dir = path.join(work, String(++serial));
  fs.mkdirSync(dir);
  return path.join(dir, name);
}

// The cards of a scrambled file, decoded natively: its lor export of the
// whole file, one card a line (latin-1, so that every byte is one character).
function nativeCards(encPath, key = defaultKey) {
  const out = workFile('cards.lor');
  kalCall(['kal_exp', '-w', '-lor', '-ed', encPath, out], { key });
  const lines = fs.readFileSync(out).toString('latin1').split('\n');
  lines.pop();
  return lines;
}

function nativeExport(encPath, layout, scope) {
  const out = workFile('export');
  kalCall(['kal_exp', scope, '-' + layout, '-ed', encPath, out]);
  return fs.readFileSync(out);
}

function nativeImport(deckPath, layout, scope, { installDir, key } = {}) {
  const out = workFile('native.enc');
  kalCall(['kal_imp', scope, '-' + layout, '-de', deckPath, out], { installDir, key });
  return out;
}

// ---- the page --------------------------------------------------------------------

const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.png': 'image/png' };

// A static server of the page's folder on 127.0.0.1, nothing else.
function serve(dir) {
  const server = http.createServer((request, response) => {
    const name = decodeURIComponent(new URL(request.url, 'http://x').pathname);
    const file = path.join(dir, name === '/' ? 'index.html' : name);
    if (!file.startsWith(dir + path.sep) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { 'Content-Type': types[path.extname(file)] || 'application/octet-stream' });
    fs.createReadStream(file).pipe(response);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

let browser, server, base;
// Every request a page made, to show that nothing left the machine.
const requests = [];

before(async () => {
  server = await serve(site);
  base = 'http://127.0.0.1:' + server.address().port + '/';
  browser = await chromium.launch({
    executablePath: process.env.KAL_CHROMIUM || '/usr/bin/chromium',
    args: ['--no-sandbox'],
  });
});

after(async () => {
  if (browser) await browser.close();
  if (server) server.close();
  fs.rmSync(work, { recursive: true, force: true });
});

async function openPage(url = base) {
  const page = await browser.newPage({ acceptDownloads: true, viewport: { width: 1280, height: 900 } });
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  page.on('request', (request) => requests.push(request.url()));
  await page.goto(url);
  await page.waitForFunction(() => window.kalPage !== undefined);
  page.kalErrors = errors;
  return page;
}

// Wait until the page has answered its last request.
async function settled(page) {
  await page.waitForFunction(() => window.kalPage.idle(), null, { timeout: 60000 });
}

// Choose a file through an input, or drop it on a drop zone as a user
// dragging it from a file manager would.
async function choose(page, input, file) {
  await page.setInputFiles(input, file);
  await settled(page);
}

async function drop(page, zone, file) {
  const bytes = [...fs.readFileSync(file)];
  const transfer = await page.evaluateHandle(({ bytes, name }) => {
    const data = new DataTransfer();
    data.items.add(new File([new Uint8Array(bytes)], name));
    return data;
  }, { bytes, name: path.basename(file) });
  await page.dispatchEvent(zone, 'drop', { dataTransfer: transfer });
  await settled(page);
}

// Click `button` and return the bytes of the download it starts.  Chromium
// lets a page start only so many downloads in quick succession by itself;
// past that, the result is taken as a user would, from the page's link to it.
async function download(page, button) {
  let started = page.waitForEvent('download', { timeout: 3000 });
  await page.click(button);
  await settled(page);
  const error = await errorText(page);
  if (error !== '') throw new Error('no download: ' + error);
  let file = await started.catch(() => null);
  if (file === null) {
    started = page.waitForEvent('download', { timeout: 10000 });
    await page.click('#download a');
    file = await started;
  }
  const saved = workFile(file.suggestedFilename());
  await file.saveAs(saved);
  return { name: file.suggestedFilename(), path: saved, bytes: fs.readFileSync(saved) };
}

async function exportFromPage(page, layoutValue, scopeValue) {
  await page.selectOption('#export-layout', layoutValue);
  await page.selectOption('#export-scope', scopeValue);
  return download(page, '#export-button');
}

async function importFromPage(page, { layout, scope }) {
  if (layout) await page.selectOption('#import-layout', layout);
  await page.selectOption('#import-scope', scope);
  return download(page, '#import-button');
}

async function errorText(page) {
  return (await page.textContent('#error')).trim();
}

// ---- the samples -------------------------------------------------------------------

const decks = [
  { file: 'ge2.dav', layout: 'dav', value: '1' },
  { file: 'deck.lor', layout: 'lor', value: '2' },
  { file: 'deck.zun', layout: 'zun', value: '3' },
];
const scopes = [
  { flag: '-std', value: '0' },
  { flag: '-w', value: '1' },
  { flag: '-p', value: '2' },
];
const exportLayouts = [
  { layout: 'lor', value: '2', ext: '.lor' },
  { layout: 'dav', value: '1', ext: '.dav' },
  { layout: 'tavrel', value: '5', ext: '.tav' },
  { layout: 'zun', value: '3', ext: '.zun' },
  { layout: 'vek', value: '4', ext: '.vek' },
];

// The scrambled samples: each deck imported natively, whole, with the
// reference cards; and a damaged copy of the first (a control byte in a
// record, a cut-off record at the end).
function scrambledSamples() {
  const samples = decks.map((d) => {
    const enc = path.join(work, d.file.replace('.', '-') + '.enc');
    fs.copyFileSync(nativeImport(path.join(examples, d.file), d.layout, '-w', { installDir: examples }), enc);
    return enc;
  });
  const damaged = path.join(work, 'damaged.enc');
  const bytes = fs.readFileSync(samples[0]);
  bytes[40320 + 320 * 2 + 7] = 9;
  fs.writeFileSync(damaged, Buffer.concat([bytes, Buffer.from('cut off')]));
  return { samples, damaged };
}

// ---- the tests -------------------------------------------------------------------

describe('a scrambled project file', () => {
  let samples, damaged, page;
  before(async () => {
    ({ samples, damaged } = scrambledSamples());
    page = await openPage();
  });
  after(() => page.close());

  it('shows the cards, the summary and the verdict of kal verify, dropped or chosen', async () => {
    for (const [i, enc] of samples.concat([damaged]).entries()) {
      if (i % 2 === 0) await drop(page, '#scrambled-drop', enc);
      else await choose(page, '#scrambled-input', enc);
      assert.equal(await errorText(page), '');
      const want = nativeCards(enc);
      assert.deepEqual(await page.evaluate(() => window.kalPage.cards()), want, enc);
      // The rows in view: number, kind and text under the ruler.
      const rows = await page.$$eval('#card-rows .row', (all) => all.map((row) =>
        [...row.children].map((cell) => cell.textContent)));
      assert.ok(rows.length > 0 && rows.length < 60, 'only the rows in view are drawn');
      for (const [num, kind, text] of rows.slice(0, 5)) {
        const card = want[Number(num) - 1];
        assert.equal(text, card);
        assert.equal(kind, card.charAt(0).toUpperCase());
      }
      assert.match(await page.textContent('#ruler-ones'), /^1234567890123/);

      const verify = kalJson(['verify', '--json', enc])[0];
      const problems = await page.$$eval('#scrambled-problems li.bad', (all) => all.map((li) => li.textContent));
      assert.deepEqual(problems, verify.problems, enc);
      const summary = await page.textContent('#scrambled-summary');
      assert.ok(summary.includes('Records' + verify.records.toLocaleString('en')), summary);
      assert.ok(summary.includes(verify.created.replace('T', ' ').replace('Z', ' UTC')), summary);
      assert.ok(summary.includes('Key block' + (verify.key_block_valid ? 'valid' : 'not valid')), summary);
    }
  });

  it('exports every layout and part byte for byte as kal_exp does', async () => {
    for (const enc of samples.concat([damaged])) {
      await choose(page, '#scrambled-input', enc);
      for (const layout of exportLayouts) {
        for (const scope of [{ flag: '-std', value: '0' }, { flag: '-w', value: '1' }]) {
          const got = await exportFromPage(page, layout.value, scope.value);
          assert.equal(got.name, path.basename(enc, '.enc') + layout.ext);
          assert.ok(got.bytes.equals(nativeExport(enc, layout.layout, scope.flag)),
            `${path.basename(enc)} ${layout.layout} ${scope.flag}`);
        }
      }
    }
    assert.deepEqual(page.kalErrors, []);
  });

  it('re-scrambles the zun and vek selections as kal_exp "-ee" does, with fresh key material', async () => {
    const second = await openPage();
    for (const enc of samples) {
      await choose(page, '#scrambled-input', enc);
      await choose(second, '#scrambled-input', enc);
      for (const selection of [{ layout: 'zun', value: 'ee3' }, { layout: 'vek', value: 'ee4' }]) {
        await page.selectOption('#export-layout', selection.value);
        assert.ok(await page.isDisabled('#export-scope'), 'no part to choose');
        const got = await download(page, '#export-button');
        assert.equal(got.name, path.basename(enc, '.enc') + '-' + selection.layout + '.enc');
        assert.deepEqual(kalJson(['verify', '--json', got.path])[0].problems, []);
        const want = workFile('native-ee.enc');
        kalCall(['kal_exp', '-std', '-' + selection.layout, '-ee', enc, want]);
        assert.deepEqual(nativeCards(got.path), nativeCards(want), `${path.basename(enc)} ${selection.layout}`);
        // Another session of the page makes other key material.
        await second.selectOption('#export-layout', selection.value);
        const other = await download(second, '#export-button');
        assert.notDeepEqual(other.bytes.subarray(32320, 40320), got.bytes.subarray(32320, 40320));
      }
    }
    await page.selectOption('#export-layout', '2');
    assert.ok(!(await page.isDisabled('#export-scope')));
    await second.close();
  });

  it('reports a file the library will not read, and offers no conversion of it', async () => {
    const cases = [
      { name: 'short.enc', bytes: Buffer.alloc(1000, 65) },
      { name: 'noperm.enc', bytes: (() => {
        const b = fs.readFileSync(samples[0]);
        b[32320 + 3] = b[32320 + 6];  // two permutation slots alike
        return b;
      })() },
    ];
    for (const c of cases) {
      const file = workFile(c.name);
      fs.writeFileSync(file, c.bytes);
      await choose(page, '#scrambled-input', file);
      const verify = kalJson(['verify', '--json', file])[0];
      const problems = await page.$$eval('#scrambled-problems li.bad', (all) => all.map((li) => li.textContent));
      assert.deepEqual(problems, verify.problems, c.name);
      assert.ok(await page.isDisabled('#export-button'), c.name);
      assert.deepEqual(await page.evaluate(() => window.kalPage.cards()), []);
    }
  });
});

describe('a card deck', () => {
  let page;
  before(async () => {
    page = await openPage();
  });
  after(() => page.close());

  it('imports each layout and part into a file that decodes to the cards of kal_imp', async () => {
    await choose(page, '#reference-input', path.join(examples, 'M_X.IND'));
    for (const deck of decks) {
      const source = path.join(examples, deck.file);
      await choose(page, '#deck-input', source);
      assert.equal(await page.inputValue('#import-layout'), deck.value, 'the layout from the extension');
      for (const scope of scopes) {
        const got = await importFromPage(page, { scope: scope.value });
        assert.equal(got.name, path.basename(deck.file, path.extname(deck.file)) + '.enc');
        const verify = kalJson(['verify', '--json', got.path])[0];
        assert.deepEqual(verify.problems, [], `${deck.file} ${scope.flag}`);
        const want = nativeImport(source, deck.layout, scope.flag, { installDir: examples });
        assert.deepEqual(nativeCards(got.path), nativeCards(want), `${deck.file} ${scope.flag}`);
        // A new file: fresh key material, not a copy of the native one.
        assert.notDeepEqual(got.bytes.subarray(32320, 40320), fs.readFileSync(want).subarray(32320, 40320));
      }
    }
    assert.deepEqual(page.kalErrors, []);
  });

  it('takes the layout chosen over the one of the extension', async () => {
    const source = workFile('deck.zun');
    fs.copyFileSync(path.join(examples, 'deck.lor'), source);
    await page.click('#reference-clear');
    await choose(page, '#deck-input', source);
    assert.equal(await page.inputValue('#import-layout'), '3');
    const got = await importFromPage(page, { layout: '2', scope: '1' });
    assert.deepEqual(nativeCards(got.path), nativeCards(nativeImport(source, 'lor', '-w')));
  });

});

// ---- what an import changes, against the native kal lint ------------------------------

// A string of the native tool's JSON as the bytes it stands for, one
// character each (latin-1), as the page holds them: valid UTF-8 is kept as
// text there, every other byte is the escape \udcXX.
function asLatin1(text) {
  const bytes = [];
  for (const ch of text) {
    const code = ch.codePointAt(0);
    if (code >= 0xdc80 && code <= 0xdcff) bytes.push(code - 0xdc00);
    else bytes.push(...Buffer.from(ch, 'utf8'));
  }
  return Buffer.from(bytes).toString('latin1');
}

// The native `kal lint` of `deck` (run in its folder, so that it names the
// deck as the page does) with the layout and part given, and the reference
// file of `referenceDir` when given: its findings (--json) and its summary
// line (the text output's last), which names the reference file as the
// page does, by its name.
function nativeLint(deck, layout, part, referenceDir) {
  const env = Object.assign({}, process.env, { KAL_KEY_FILE: defaultKey });
  delete env.KAL_INSTALL_DIR;
  if (referenceDir) env.KAL_INSTALL_DIR = referenceDir;
  const run = (json) => {
    const args = ['lint', '--layout', layout, '--part', part, ...(json ? ['--json'] : []), path.basename(deck)];
    try {
      return execFileSync(tool, args, { env, cwd: path.dirname(deck), stdio: ['ignore', 'pipe', 'pipe'] });
    } catch (error) {
      if (error.status !== 1) throw error;  // 1: the import changes the deck
      return error.stdout;
    }
  };
  const [result] = JSON.parse(run(true).toString('utf8'));
  assert.equal(result.error, undefined, result.error);
  // The page's table shows no code or severity column (its summary line does count them).
  const findings = result.findings.map(({ code, severity, ...f }) => Object.assign(f, {
    message: asLatin1(f.message), becomes: f.becomes === null ? null : asLatin1(f.becomes),
  }));
  const lines = run(false).toString('latin1').split('\n');
  let summary = lines[lines.length - 2];
  if (result.reference !== null) summary = summary.replace(result.reference, path.basename(result.reference));
  return { findings, summary, kinds: result.summary.kinds, reference: result.reference };
}

// What the page shows of the last deck: the summary line and every finding
// in its table, as `kal lint --json` has them.
async function shownLint(page) {
  return page.evaluate(() => ({
    summary: document.getElementById('changes-summary').textContent,
    findings: [...document.querySelectorAll('#changes-rows tr')].map((tr) => {
      const [line, column, kind, card, message, becomes] = [...tr.children];
      return {
        line: Number(line.textContent) || 0,
        column: Number(column.textContent) || 0,
        kind: kind.textContent,
        message: message.textContent,
        becomes: becomes.classList.contains('gone') ? '' : becomes.textContent === '' ? null : becomes.textContent,
        card: card.textContent === '' ? null : Number(card.textContent),
      };
    }),
  }));
}

const layoutNames = { 1: 'dav', 2: 'lor', 3: 'zun' };
const partNames = { 0: 'project', 1: 'all', 2: 'area' };

// Show `deck` in the page with the layout (value) and part (value) given,
// and hold what the page shows against the native lint.
async function checkLint(page, deck, { layout, scope, referenceDir }) {
  await choose(page, '#deck-input', deck);
  if (layout) await page.selectOption('#import-layout', layout);
  await page.selectOption('#import-scope', scope);
  await settled(page);
  assert.equal(await errorText(page), '');
  assert.equal(await page.inputValue('#findings-kind'), '', 'every kind shown');
  const want = nativeLint(deck, layoutNames[await page.inputValue('#import-layout')], partNames[scope], referenceDir);
  const label = `${path.basename(deck)} ${layoutNames[await page.inputValue('#import-layout')]} ${partNames[scope]}` +
    (referenceDir ? ' with reference' : '');
  const got = await shownLint(page);
  assert.deepEqual(got.findings, want.findings, label);
  assert.equal(got.summary, want.summary, label);
  return want;
}

// The reference file M_X.IND of examples/ chosen in the page, or none.
async function useReference(page, on) {
  if (on) await choose(page, '#reference-input', path.join(examples, 'M_X.IND'));
  else if (!(await page.isDisabled('#reference-clear'))) await page.click('#reference-clear');
  await settled(page);
}

describe('what an import changes', () => {
  let page;
  before(async () => {
    page = await openPage();
  });
  after(() => page.close());

  it('is what kal lint says of each sample deck, in every part, with and without the reference file', async () => {
    for (const withReference of [true, false]) {
      await useReference(page, withReference);
      for (const deck of decks) {
        for (const scope of scopes) {
          await checkLint(page, path.join(examples, deck.file), {
            scope: scope.value, referenceDir: withReference ? examples : undefined,
          });
        }
      }
    }
    // Shown before the import is made, and the same after it.
    await choose(page, '#reference-input', path.join(examples, 'M_X.IND'));
    const want = await checkLint(page, path.join(examples, 'deck.lor'), { scope: '1', referenceDir: examples });
    assert.ok(want.kinds.reference > 0 && want.kinds.dropped > 0);
    const before = await shownLint(page);
    await importFromPage(page, { scope: '1' });
    assert.deepEqual(await shownLint(page), before);
    assert.deepEqual(page.kalErrors, []);
  });

  // Small decks, each with one change of a kind: the first lines of
  // deck.lor (its header card to the G cards) and what each case makes of
  // them.
  const head = fs.readFileSync(path.join(examples, 'deck.lor'), 'latin1').split('\n').slice(0, 15);
  const edited = (edit) => {
    const lines = head.slice();
    edit(lines);
    return lines.join('\n') + '\n';
  };
  const fixtures = [
    { kind: 'control', name: 'tab.lor', text: edited((l) => { l[3] = l[3].replace('T 3   ', 'T 3\t'); }) },
    { kind: 'split', name: 'long.lor',
      text: edited((l) => l.splice(13, 0, 'B     ' + 'LONG BASIS '.repeat(36).slice(0, 394))) },
    { kind: 'dropped', name: 'quote.lor',
      text: edited((l) => l.push('Q     QUOTE TANKS', 'SD       DROPPED WITH Q', 'Q     QUOTE PUMPS')) },
    { kind: 'rewritten', name: 'title.lor', text: edited((l) => { l[0] = 'PROJECT DECK'; }) },
    { kind: 'reference-again', name: 'again.lor', reference: true,
      text: edited((l) => l.splice(9, 0, 'X2    REF INDEX GULF                    1.00')) },
    // Bytes above 127 at the end of a card, and a CR before LF (no change):
    // the texts the page shows must be the deck's bytes, as the native tool's.
    { kind: 'dropped-at-end', name: 'accents.lor',
      text: edited((l) => { l[4] = 'T 4   \xc9QUIPE C\xe9\xff'; l[6] += '\r'; }) },
    // Figures of four digits in the summary, written as the native tool
    // writes them.
    { kind: 'control', name: 'many.lor', text: edited((l) => {
      for (let i = 0; i < 1200; ++i) l.push('R     RATES ' + String(i).padStart(4, '0') + (i === 700 ? '\t' : ' ') + '1.000');
    }) },
    // Read in a layout its extension does not name.
    { kind: 'layout', name: 'named.lor', layout: '1', text: edited(() => {}) },
  ];

  it('is what kal lint says of a deck with each kind of change', async () => {
    for (const fixture of fixtures) {
      const deck = workFile(fixture.name);
      fs.writeFileSync(deck, fixture.text, 'latin1');
      await useReference(page, fixture.reference);
      const want = await checkLint(page, deck, {
        layout: fixture.layout, scope: '0', referenceDir: fixture.reference ? examples : undefined,
      });
      assert.ok(want.kinds[fixture.kind] > 0, `${fixture.name} shows no ${fixture.kind}: ${JSON.stringify(want.kinds)}`);
    }
    // A deck the import keeps as written: a summary that says so, no rows.
    const deck = workFile('head.lor');
    fs.writeFileSync(deck, edited(() => {}), 'latin1');
    const want = await checkLint(page, deck, { scope: '0' });
    assert.deepEqual(want.findings, []);
    assert.match(want.summary, /the import keeps the deck as written/);
    assert.ok(await page.isHidden('#findings-filter'));
  });

  it('shows the findings of one kind, and a finding\'s line with its column marked', async () => {
    await choose(page, '#reference-input', path.join(examples, 'M_X.IND'));
    const want = await checkLint(page, path.join(examples, 'deck.lor'), { scope: '1', referenceDir: examples });
    const options = await page.$$eval('#findings-kind option', (all) => all.map((o) => [o.value, o.textContent]));
    const total = Object.values(want.kinds).reduce((a, b) => a + b, 0);
    assert.deepEqual(options, [['', `every kind (${total})`]]
      .concat(Object.entries(want.kinds).map(([kind, n]) => [kind, `${kind} (${n})`])));
    for (const kind of Object.keys(want.kinds)) {
      await page.selectOption('#findings-kind', kind);
      const rows = (await shownLint(page)).findings;
      assert.deepEqual(rows, want.findings.filter((f) => f.kind === kind), kind);
    }
    // The kind chosen stays chosen for the next deck that has it, else all.
    await page.selectOption('#findings-kind', 'dropped');
    await page.selectOption('#import-scope', '0');
    await settled(page);
    assert.equal(await page.inputValue('#findings-kind'), 'dropped');

    const deck = workFile('tab.lor');
    fs.writeFileSync(deck, fixtures[0].text, 'latin1');
    await checkLint(page, deck, { scope: '0', referenceDir: examples });
    assert.ok(await page.isHidden('#finding-line'));
    // From the keyboard: the line's button, then Enter.
    await page.focus('#changes-rows button');
    await page.keyboard.press('Enter');
    assert.ok(await page.isVisible('#finding-line'));
    assert.equal(await page.evaluate(() => document.activeElement.id), 'finding-line');
    assert.equal(await page.textContent('#finding-line-heading'), 'Line 4 of tab.lor, column 4: control, card 4 of the import');
    assert.equal(await page.textContent('#line-text'), 'T 3\u2409FEASIBILITY STUDY');
    assert.equal(await page.textContent('#line-text mark'), '\u2409');
    assert.match(await page.textContent('#line-ruler-ones'), /^1234567890/);
  });
});

describe('the key text', () => {
  it('reads and writes files of the user\'s key file, kept in the page, and refuses a bad one', async () => {
    const key = workFile('own.key');
    let text = '';
    for (let i = 0; i < 400; ++i) text += String.fromCharCode(32 + ((i * 37 + 11) % 95));
    fs.writeFileSync(key, text + '\n');
    const source = path.join(examples, 'deck.lor');
    const enc = nativeImport(source, 'lor', '-w', { key });
    const page = await openPage();

    await choose(page, '#scrambled-input', enc);
    assert.notDeepEqual(await page.evaluate(() => window.kalPage.cards()), nativeCards(enc, key));
    await choose(page, '#key-input', key);
    assert.match(await page.textContent('#key-status'), /own\.key/);
    await settled(page);
    assert.deepEqual(await page.evaluate(() => window.kalPage.cards()), nativeCards(enc, key),
      'the open file is read again with the chosen key');

    await page.selectOption('#export-layout', 'ee3');
    const rescrambled = await download(page, '#export-button');
    const want = workFile('native-ee.enc');
    kalCall(['kal_exp', '-std', '-zun', '-ee', enc, want], { key });
    assert.deepEqual(nativeCards(rescrambled.path, key), nativeCards(want, key));

    await choose(page, '#deck-input', source);
    const got = await importFromPage(page, { scope: '1' });
    assert.deepEqual(nativeCards(got.path, key), nativeCards(enc, key));

    const bad = workFile('short.key');
    fs.writeFileSync(bad, 'too short\n');
    await choose(page, '#key-input', bad);
    assert.match(await errorText(page), /short\.key cannot be used: Cannot open file '.*short\.key'/);
    assert.match(await page.textContent('#key-status'), /own\.key/, 'the good key stays in use');

    await page.click('#key-default');
    await settled(page);
    assert.match(await page.textContent('#key-status'), /built-in/);
    assert.deepEqual(await page.evaluate(() => window.kalPage.cards()), nativeCards(enc),
      'back to the built-in key text');
    await page.close();
  });
});

describe('limits', () => {
  // A lor deck of `count` cards.
  function bigDeck(count) {
    const file = workFile('big.lor');
    const lines = ['KELTA PROJ DX+ARCH  RLRJIHNVPH                           REPORT           PROJID'];
    for (let i = 1; i < count; ++i) lines.push('R     RATES ' + String(i).padStart(8, '0') + '                 1.000');
    fs.writeFileSync(file, lines.join('\n') + '\n');
    return file;
  }

  it('reports running out of memory with the library\'s message and goes on working', async () => {
    const page = await openPage();
    const source = bigDeck(20000);
    await choose(page, '#deck-input', source);
    assert.deepEqual(await page.evaluate(() => window.kalPage.holdMemory(2)), { held: true });
    await page.click('#import-button');
    await settled(page);
    assert.equal(await errorText(page), 'Out of Memory!!!');
    assert.equal(await page.textContent('#download'), '', 'nothing to download');
    await page.evaluate(() => window.kalPage.releaseMemory());
    const got = await importFromPage(page, { scope: '1' });
    assert.equal(nativeCards(got.path).length, 20000);

    // With no memory left at all, a scrambled file opened is one problem
    // (whichever allocation fails first says so), and nothing to convert.
    await page.evaluate(() => window.kalPage.holdMemory(0));
    await choose(page, '#scrambled-input', got.path);
    await page.evaluate(() => window.kalPage.releaseMemory());
    const problems = await page.$$eval('#scrambled-problems li.bad', (all) => all.map((li) => li.textContent));
    assert.equal(problems.length, 1, problems.join('|'));
    assert.match(problems[0], /Out of Memory!!!|Cannot allocate memory|Out of memory/i);
    assert.ok(await page.isDisabled('#export-button'));
    await choose(page, '#scrambled-input', got.path);
    assert.equal((await page.evaluate(() => window.kalPage.cards())).length, 20000);
    assert.deepEqual(page.kalErrors, []);
    await page.close();
  });

  it('opens a file of 100,000 cards with progress, the page answering all along', async () => {
    const enc = nativeImport(bigDeck(100000), 'lor', '-w');
    const page = await openPage();
    await page.evaluate(() => {
      window.seen = [];
      new MutationObserver(() => window.seen.push(document.getElementById('status').textContent))
        .observe(document.getElementById('status'), { childList: true, characterData: true, subtree: true });
      // The longest pause of the page's own event loop while the worker runs.
      window.longest = 0;
      let last = performance.now();
      window.beat = setInterval(() => {
        const now = performance.now();
        window.longest = Math.max(window.longest, now - last);
        last = now;
      }, 10);
    });
    await choose(page, '#scrambled-input', enc);
    const { seen, longest, count } = await page.evaluate(() => ({
      seen: window.seen, longest: window.longest, count: window.kalPage.cards().length,
    }));
    assert.equal(count, 100000);
    assert.ok(seen.some((text) => /^Listing cards: [\d,]+ of 100,000$/.test(text)), seen.join('|'));
    assert.ok(longest < 1000, `the page stalled for ${Math.round(longest)} ms`);
    // Scrolled to the end, the last card is drawn and few rows are.
    await page.$eval('#cards', (view) => { view.scrollTop = view.scrollHeight; });
    await page.waitForFunction(() => [...document.querySelectorAll('#card-rows .num')].some((n) => n.textContent === '100000'));
    assert.ok(await page.$$eval('#card-rows .row', (rows) => rows.length) < 60);
    await page.close();
  });
});

describe('offline and accessible', () => {
  it('works opened from disk, asking for nothing beyond its own files', async () => {
    const before = requests.length;
    const page = await openPage('file://' + path.join(site, 'index.html'));
    await drop(page, '#deck-drop', path.join(examples, 'ge2.dav'));
    const got = await importFromPage(page, { scope: '0' });
    assert.deepEqual(nativeCards(got.path), nativeCards(nativeImport(path.join(examples, 'ge2.dav'), 'dav', '-std')));
    const asked = requests.slice(before);
    assert.ok(asked.every((url) => /^(file|blob|data):/.test(url)), asked.join('\n'));
    await page.close();
    // Served, it asks only the server on the loopback address.
    assert.ok(requests.every((url) => /^(file|blob|data):|^http:\/\/127\.0\.0\.1:/.test(url)));
  });

  it('is used with the keyboard alone', async () => {
    const page = await openPage();
    const reached = [];
    for (let i = 0; i < 20; ++i) {
      await page.keyboard.press('Tab');
      reached.push(await page.evaluate(() => document.activeElement.id));
    }
    for (const id of ['key-input', 'scrambled-input', 'deck-input', 'import-layout', 'import-scope', 'reference-input']) {
      assert.ok(reached.includes(id), `${id} not reached: ${reached.join(' ')}`);
    }
    // A file chosen from the keyboard, converted from the keyboard.
    // Space on the focused file input opens the chooser; on a loaded machine
    // the browser can drop the first key press before the page takes input,
    // so a press that opens nothing within a few seconds is repeated.
    let chooser = null;
    for (let attempt = 0; attempt < 3 && !chooser; ++attempt) {
      const waiting = page.waitForEvent('filechooser', { timeout: 8000 }).catch(() => null);
      await page.focus('#scrambled-input');
      await page.keyboard.press('Space');
      chooser = await waiting;
    }
    assert.ok(chooser, 'Space on the focused file input opened no file chooser');
    const enc = nativeImport(path.join(examples, 'deck.zun'), 'zun', '-w');
    await chooser.setFiles(enc);
    await settled(page);
    await page.focus('#export-layout');
    await page.keyboard.press('Home');  // the first layout, lor
    const started = page.waitForEvent('download');
    await page.focus('#export-button');
    await page.keyboard.press('Enter');
    const file = await started;
    assert.equal(file.suggestedFilename(), path.basename(enc, '.enc') + '.lor');
    const saved = workFile('keyboard.lor');
    await file.saveAs(saved);
    assert.ok(fs.readFileSync(saved).equals(nativeExport(enc, 'lor', '-std')));
    await page.close();
  });

  it('takes the screenshot of the documentation', { skip: !process.env.KAL_WEB_SCREENSHOT }, async () => {
    const page = await openPage();
    await choose(page, '#scrambled-input', nativeImport(path.join(examples, 'ge2.dav'), 'dav', '-w', { installDir: examples }));
    await choose(page, '#reference-input', path.join(examples, 'M_X.IND'));
    await choose(page, '#deck-input', path.join(examples, 'ge2.dav'));
    await importFromPage(page, { scope: '0' });
    await page.screenshot({ path: process.env.KAL_WEB_SCREENSHOT, fullPage: true });
    await page.close();
  });
});
