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
  await page.waitForFunction(() => window.kalPage.idle(), null, { timeout: 900000 });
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
// The message box beside each control that starts a download.
const boxOfButton = { '#export-button': '#export-message', '#import-button': '#import-message',
  '#edit-download': '#edit-message' };

async function download(page, button) {
  const seen = [];
  const listener = (d) => seen.push(d);
  page.on('download', listener);
  await page.click(button);
  await settled(page);
  const error = (await page.textContent(boxOfButton[button] + ' .error')).trim();
  if (error !== '') {
    page.off('download', listener);
    throw new Error('no download: ' + error);
  }
  for (let i = 0; i < 30 && seen.length === 0; ++i) await page.waitForTimeout(100);
  page.off('download', listener);
  let file = seen[0] || null;
  if (file === null) {
    const started = page.waitForEvent('download', { timeout: 10000 });
    await page.click(boxOfButton[button] + ' .download a');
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

// Every error the page shows, beside whichever control it concerns.
async function errorText(page) {
  return (await page.$$eval('.message .error', (all) => all.map((e) => e.textContent.trim()).filter((t) => t)))
    .join(' | ');
}

// The error shown beside one part of the page (key, scrambled, export,
// import, edit).
async function errorOf(page, part) {
  return (await page.textContent('#' + part + '-message .error')).trim();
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

  it('refuses a layout the extension contradicts, and takes the chosen one for a deck whose name names none', async () => {
    await page.click('#reference-clear').catch(() => {});
    const source = workFile('deck.zun');
    fs.copyFileSync(path.join(examples, 'deck.lor'), source);
    await choose(page, '#deck-input', source);
    assert.equal(await page.inputValue('#import-layout'), '3');
    await page.selectOption('#import-layout', '2');
    await settled(page);
    assert.equal(await errorOf(page, 'import'),
      'deck.zun is a zun deck by its extension; the page imports it only as zun. To read it as lor, rename it to end in .lor.');
    assert.ok(await page.isHidden('#import-result'), 'no findings of a refused layout');
    await page.click('#import-button');
    await settled(page);
    assert.equal(await page.textContent('#import-message .download'), '', 'nothing to download');

    // A name that names no layout: the default (dav) at first, never the
    // layout of the deck before; then whichever is chosen.
    const text = workFile('deck.txt');
    fs.copyFileSync(path.join(examples, 'deck.lor'), text);
    await choose(page, '#deck-input', path.join(examples, 'deck.lor'));
    assert.equal(await page.inputValue('#import-layout'), '2');
    await choose(page, '#deck-input', text);
    assert.equal(await page.inputValue('#import-layout'), '1', 'the default layout, not the one of deck.lor');
    const got = await importFromPage(page, { layout: '2', scope: '1' });
    assert.equal(got.name, 'deck.enc');
    assert.deepEqual(nativeCards(got.path), nativeCards(nativeImport(text, 'lor', '-w')));
  });

  it('refuses a scrambled project file given as a deck, chosen or dropped, and nothing is downloaded', async () => {
    const enc = nativeImport(path.join(examples, 'ge2.dav'), 'dav', '-w');
    const named = path.join(path.dirname(enc), 'ge2.enc');
    fs.renameSync(enc, named);
    for (const how of ['choose', 'drop']) {
      if (how === 'choose') await choose(page, '#deck-input', named);
      else await drop(page, '#deck-drop', named);
      assert.equal(await errorOf(page, 'import'), 'ge2.enc is not imported: \'ge2.enc\' is a scrambled project file, ' +
        'not a card file. Open it under "Scrambled project file" to see or convert its cards.', how);
      assert.ok(await page.isHidden('#import-result'), how);
      await page.click('#import-button');
      await settled(page);
      assert.match(await errorOf(page, 'import'), /is a scrambled project file, not a card file/, how);
      assert.equal(await page.textContent('#import-message .download'), '', how);
    }
    assert.deepEqual(page.kalErrors, []);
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

// The page speaks of its own controls where the tool names its options.
function inPageWords(message) {
  return message.replace('(--part all imports them)', '(the part "whole deck" imports them)')
    .replace('--part area imports', 'The part "area part only" imports');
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
  const findings = result.findings.map((f) => Object.assign({}, f, {
    message: inPageWords(asLatin1(f.message)), becomes: f.becomes === null ? null : asLatin1(f.becomes),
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
      const [line, column, severity, code, kind, card, message, becomes] = [...tr.children];
      return {
        line: Number(line.textContent) || 0,
        column: Number(column.textContent) || 0,
        code: code.textContent,
        severity: severity.textContent,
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
  for (const f of got.findings) assert.doesNotMatch(f.message, /--[a-z]/, label);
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
    // A tab as an arrow, a symbol every font has, in one column.
    assert.equal(await page.textContent('#line-text'), 'T 3\u2192FEASIBILITY STUDY');
    assert.equal(await page.textContent('#line-text mark'), '\u2192');
    assert.equal(await page.$$eval('#finding-line .line-view > *', (all) => all.length), 3, 'no blank lines between');
    assert.match(await page.textContent('#line-ruler-ones'), /^1234567890/);
  });
});

// A File of the user's disk that can no longer be read when the page reads
// it (removed after it was chosen), dropped on `zone`.
async function dropUnreadable(page, zone, file) {
  await page.evaluate(() => {
    if (document.getElementById('stash')) return;
    const input = document.createElement('input');
    input.type = 'file';
    input.id = 'stash';
    input.hidden = true;
    document.body.append(input);
  });
  await page.setInputFiles('#stash', file);
  // Its size taken while it is there, as a file manager's drop gives it.
  assert.equal(await page.$eval('#stash', (input) => input.files[0].size), fs.statSync(file).size);
  fs.unlinkSync(file);
  await page.evaluate((zone) => {
    const data = new DataTransfer();
    data.items.add(document.getElementById('stash').files[0]);
    document.querySelector(zone).dispatchEvent(new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true }));
  }, zone);
  await settled(page);
}

describe('the page\'s own state', () => {
  let samples, page;
  before(async () => {
    ({ samples } = scrambledSamples());
    page = await openPage();
  });
  after(() => page.close());

  it('takes a file as the current one only once it is read: one it cannot read leaves none open', async () => {
    // A file of 2 GiB and 1 byte (all zero: no scrambled file) is read through,
    // past the offsets of 32 bits, and says so as kal verify does.
    const big = workFile('big2g.enc');
    fs.closeSync(fs.openSync(big, 'w'));
    fs.truncateSync(big, 2 ** 31 + 1);
    const cases = [
      { name: 'gone.enc', make: (file) => fs.copyFileSync(samples[0], file), unreadable: true },
      { name: 'big2g.enc', file: big },
    ];
    for (const c of cases) {
      await choose(page, '#scrambled-input', samples[1]);
      assert.ok(!(await page.isDisabled('#export-button')));
      const file = c.file || workFile(c.name);
      if (c.make) c.make(file);
      if (c.unreadable) {
        await dropUnreadable(page, '#scrambled-drop', file);
        assert.equal(await errorOf(page, 'scrambled'), c.name + ' cannot be read: it is gone, or is a folder.', await page.textContent('#scrambled-problems'));
      } else {
        await choose(page, '#scrambled-input', file);
        const verify = kalJson(['verify', '--json', file])[0];
        const problems = await page.$$eval('#scrambled-problems li.bad', (all) => all.map((li) => li.textContent));
        assert.deepEqual(problems, verify.problems, c.name);
        assert.match(await page.textContent('#scrambled-summary'), /Size2,147,483,649 bytes/);
      }
      assert.equal(await page.textContent('#scrambled-name'), c.name, 'the panel shows the file chosen');
      assert.deepEqual(await page.evaluate(() => window.kalPage.cards()), [], c.name);
      assert.ok(await page.isDisabled('#export-button'), c.name + ': nothing to convert');
    }
    fs.rmSync(big);
  });

  it('keeps the open file\'s re-scramble when the same file is dropped on the deck zone too', async () => {
    const enc = workFile('ge2.enc');
    fs.copyFileSync(samples[0], enc);
    await choose(page, '#scrambled-input', enc);
    await drop(page, '#deck-drop', enc);
    assert.match(await errorOf(page, 'import'), /^ge2\.enc is not imported: 'ge2\.enc' is a scrambled project file/);
    await page.selectOption('#export-layout', 'ee3');
    const got = await download(page, '#export-button');
    const want = workFile('native-ee.enc');
    kalCall(['kal_exp', '-std', '-zun', '-ee', enc, want]);
    assert.deepEqual(nativeCards(got.path), nativeCards(want));
    // And the card file of a deck import never meets the open file either.
    await choose(page, '#deck-input', path.join(examples, 'ge2.dav'));
    await importFromPage(page, { scope: '0' });
    await page.selectOption('#export-layout', '2');
    const lor = await download(page, '#export-button');
    assert.ok(lor.bytes.equals(nativeExport(enc, 'lor', '-std')));
    await page.selectOption('#export-layout', '3');
    // What the conversions mounted and wrote is gone: only the open file
    // stays mounted, no target is left.
    assert.deepEqual(await page.evaluate(() => window.kalPage.folders()), { in: 1, out: 0, key: 0 });
  });

  it('says what a deck dropped as a scrambled file and cards read with another key text look like', async () => {
    await drop(page, '#scrambled-drop', path.join(examples, 'deck.lor'));
    assert.match(await page.textContent('#scrambled-hint'), /looks like a card deck.*card deck part of the page/);
    const key = workFile('other.key');
    fs.writeFileSync(key, 'K'.repeat(400) + '\n');
    await choose(page, '#scrambled-input', nativeImport(path.join(examples, 'deck.lor'), 'lor', '-w', { key }));
    const problems = await page.$$eval('#scrambled-problems li.bad', (all) => all.map((li) => li.textContent));
    assert.ok(problems.some((p) => /decode to control characters/.test(p)), problems.join('|'));
    assert.match(await page.textContent('#scrambled-hint'), /key text is not the one the file was written with \(in use: the built-in key text\)/);
    await choose(page, '#scrambled-input', samples[0]);
    assert.ok(await page.isHidden('#scrambled-hint'));
  });

  it('opens one file of several dropped at once only when told which', async () => {
    await choose(page, '#scrambled-input', samples[0]);
    const before = await page.evaluate(() => window.kalPage.cards());
    const transfer = await page.evaluateHandle(() => {
      const data = new DataTransfer();
      data.items.add(new File(['a'], 'one.enc'));
      data.items.add(new File(['b'], 'two.enc'));
      return data;
    });
    await page.dispatchEvent('#scrambled-drop', 'drop', { dataTransfer: transfer });
    await settled(page);
    assert.equal(await errorOf(page, 'scrambled'),
      '2 files dropped: the page takes one at a time. Drop only one of one.enc, two.enc.');
    assert.deepEqual(await page.evaluate(() => window.kalPage.cards()), before, 'the open file stays');
  });
});

// The records of a scrambled file, 320 bytes each after its head.
function records(bytes) {
  const out = [];
  for (let at = 40320; at + 320 <= bytes.length; at += 320) out.push(bytes.subarray(at, at + 320));
  return out;
}

describe('changing cards in the page', () => {
  let page, enc, damaged;
  before(async () => {
    ({ damaged } = scrambledSamples());
    enc = workFile('project.enc');
    fs.copyFileSync(nativeImport(path.join(examples, 'deck.lor'), 'lor', '-w'), enc);
    page = await openPage();
  });
  after(() => page.close());

  // Select card `index` (from 0) in the list, by a click on its row.
  async function selectCard(index) {
    await page.$eval('#cards', (view, i) => {
      view.scrollIntoView({ block: 'start' });
      view.scrollTop = Math.max(0, (i - 3) * 18);
    }, index);
    await page.waitForSelector('#card-row-' + index);
    await page.click('#card-row-' + index + ' .text');
    assert.equal(await page.inputValue('#card-text'), (await page.evaluate(() => window.kalPage.cards()))[index]);
  }

  async function edit(button, text) {
    if (text !== undefined) await page.fill('#card-text', text);
    await page.click(button);
    await settled(page);
  }

  it('changes, inserts and deletes cards, and downloads a file of those cards keeping every other record\'s bytes', async () => {
    const downloads = [];
    page.on('download', (d) => downloads.push(d.suggestedFilename()));
    await choose(page, '#scrambled-input', enc);
    const original = nativeCards(enc);
    assert.deepEqual(await page.evaluate(() => window.kalPage.cards()), original);
    const want = original.slice();

    await selectCard(8);
    await edit('#card-set', 'C     A CHANGED CARD');
    want[8] = 'C     A CHANGED CARD';
    await selectCard(10);
    await edit('#card-insert-after', 'R     RATES INSERTED                   2.000');
    want.splice(11, 0, 'R     RATES INSERTED                   2.000');
    await selectCard(15);
    await edit('#card-delete');
    want.splice(15, 1);
    // Set to the text it had: no change at all.
    await selectCard(4);
    await edit('#card-set', original[4]);
    assert.match(await page.textContent('#edit-structure'), /^The opening the exports read by position .* is as it was\.$/);

    assert.deepEqual(await page.evaluate(() => window.kalPage.cards()), want);
    assert.match(await page.textContent('#edit-summary'), /^1 card changed, 1 inserted, 1 deleted; 3 cards move/);
    assert.deepEqual(await page.$$eval('#card-rows .row.changed .num', (all) => all.map((n) => n.textContent)), ['9', '12']);
    assert.deepEqual(downloads, [], 'nothing written by itself');
    assert.ok(await page.evaluate(() => window.kalPage.dirty()));

    const got = await download(page, '#edit-download');
    assert.equal(got.name, 'project.enc');
    assert.deepEqual(kalJson(['verify', '--json', got.path])[0].problems, []);
    assert.deepEqual(nativeCards(got.path), want);
    // The head as read; every record whose card stays at its position
    // with its text keeps its bytes; the cards that moved decode right
    // (above).
    const before = fs.readFileSync(enc);
    assert.ok(got.bytes.subarray(0, 40320).equals(before.subarray(0, 40320)), 'the key material kept');
    const oldRecords = records(before), newRecords = records(got.bytes);
    for (let i = 0; i < newRecords.length; ++i) {
      const kept = i < oldRecords.length && want[i] === original[i] && !(i >= 11 && i <= 15);
      if (kept) assert.ok(newRecords[i].equals(oldRecords[i]), 'record ' + (i + 1) + ' keeps its bytes');
    }
    assert.ok(!newRecords[8].equals(oldRecords[8]));
    // The written file is the one open now, with nothing left to lose.
    assert.deepEqual(await page.evaluate(() => window.kalPage.cards()), want);
    assert.ok(!(await page.evaluate(() => window.kalPage.dirty())));
    assert.ok(await page.isHidden('#edit-changes'));
    assert.deepEqual(await page.evaluate(() => window.kalPage.folders()), { in: 1, out: 0, key: 0 });
  });

  it('keeps a damaged file\'s odd bytes and cut-off record, changing only the record of the changed card', async () => {
    await choose(page, '#scrambled-input', damaged);
    await selectCard(8);
    await edit('#card-set', 'C     ONE CHANGED CARD');
    const got = await download(page, '#edit-download');
    const before = fs.readFileSync(damaged);
    assert.equal(got.bytes.length, before.length);
    for (let at = 0; at < before.length; at += 320) {
      const inChanged = at === 40320 + 8 * 320;
      const same = got.bytes.subarray(at, at + 320).equals(before.subarray(at, at + 320));
      assert.equal(same, !inChanged, 'bytes at ' + at);
    }
    const want = nativeCards(damaged);
    want[8] = 'C     ONE CHANGED CARD';
    assert.deepEqual(nativeCards(got.path), want);

    // A card inserted before the damaged record moves it: its card is
    // encoded at its new position (written when asked, the opening broken).
    await selectCard(0);
    await edit('#card-insert-after', 'C     INSERTED');
    want.splice(1, 0, 'C     INSERTED');
    const yes = (dialog) => dialog.accept();
    page.on('dialog', yes);
    const moved = await download(page, '#edit-download');
    page.off('dialog', yes);
    assert.deepEqual(nativeCards(moved.path), want);
  });

  it('refuses a text no card can hold, with the reason beside the field, and changes nothing', async () => {
    await choose(page, '#scrambled-input', enc);
    const cards = await page.evaluate(() => window.kalPage.cards());
    await selectCard(1);
    const cases = [
      { text: 'T 3\tX', why: 'Column 4: a tab (byte 9): a card holds no byte below 32' },
      { text: 'L' + 'x'.repeat(320), why: 'Column 321: 321 characters: a card holds at most 320' },
      { text: 'A \u20ac SIGN', why: 'Column 3: "\u20ac" is no single byte; a card holds bytes (the characters of Latin-1)' },
    ];
    for (const c of cases) {
      await page.fill('#card-text', c.text);
      await settled(page);
      assert.equal(await page.textContent('#card-check'), c.why + '.', c.text);
      await edit('#card-set');
      assert.equal(await errorOf(page, 'edit'), 'The card is not changed: ' + c.why + '.');
      await edit('#card-insert-before');
      assert.deepEqual(await page.evaluate(() => window.kalPage.cards()), cards, c.text);
    }
    assert.ok(!(await page.evaluate(() => window.kalPage.dirty())));
  });

  it('asks before it writes a deck whose opening the exports read by position is broken', async () => {
    await choose(page, '#scrambled-input', enc);
    const cards = await page.evaluate(() => window.kalPage.cards());
    assert.match(cards[2], /^T 2 /);
    await selectCard(2);
    await edit('#card-set', 'C     NO TITLE');
    assert.equal(await page.textContent('#edit-structure'),
      'Look again: card 3 is no "T 2" title card: the exports read card 3 as the "T 2" title card.');
    const asked = [];
    const answer = async (dialog) => {
      asked.push(dialog.message());
      await dialog.dismiss();
    };
    page.on('dialog', answer);
    const downloads = [];
    const listener = (d) => downloads.push(d);
    page.on('download', listener);
    await page.click('#edit-download');
    await settled(page);
    page.off('dialog', answer);
    page.off('download', listener);
    assert.deepEqual(asked, ['card 3 is no "T 2" title card: the exports read card 3 as the "T 2" title card. ' +
      'Download the changed file anyway?']);
    assert.deepEqual(downloads, [], 'not written when told no');
    await edit('#edit-undo');
    assert.ok(!(await page.evaluate(() => window.kalPage.dirty())));
  });

  it('is used from the keyboard and asks before a reload throws changes away', async () => {
    await choose(page, '#scrambled-input', enc);
    const cards = await page.evaluate(() => window.kalPage.cards());
    await page.focus('#cards');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    assert.equal(await page.getAttribute('#cards', 'aria-activedescendant'), 'card-row-2');
    await page.keyboard.press('Enter');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'card-text');
    assert.equal(await page.inputValue('#card-text'), cards[2]);
    await page.keyboard.press('End');
    await page.keyboard.type(' MORE');
    await page.keyboard.press('Enter');
    await settled(page);
    assert.equal((await page.evaluate(() => window.kalPage.cards()))[2], cards[2] + ' MORE');

    const dialogs = [];
    page.on('dialog', async (dialog) => {
      dialogs.push(dialog.type());
      if (dialog.type() === 'beforeunload') await dialog.accept();
      else await dialog.dismiss();
    });
    // Another file to open: the page asks first, and keeps the changes when
    // told no.
    await choose(page, '#scrambled-input', damaged);
    assert.deepEqual(dialogs, ['confirm']);
    assert.equal((await page.evaluate(() => window.kalPage.cards()))[2], cards[2] + ' MORE');
    // A reload asks first too (accepted here, so the page reloads).
    await page.goto(base);
    assert.deepEqual(dialogs, ['confirm', 'beforeunload']);
    await page.waitForFunction(() => window.kalPage !== undefined);
    // With nothing changed, it asks nothing.
    await choose(page, '#scrambled-input', enc);
    await page.goto(base);
    assert.deepEqual(dialogs, ['confirm', 'beforeunload']);
    await page.waitForFunction(() => window.kalPage !== undefined);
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

    // A key file refused: named as the user named it (no folder of the
    // page's own, a name beyond ASCII as it is), the key in use kept.
    for (const name of ['short.key', 'schl\u00fcssel.key']) {
      const bad = workFile(name);
      fs.writeFileSync(bad, 'too short\n');
      await choose(page, '#key-input', bad);
      // With the library's reason where it gives one.
      const why = await errorOf(page, 'key');
      assert.match(why, new RegExp(`^The key file ${name} cannot be used: Cannot open file '${name}'` +
        `(: Key file has 9 bytes before its line end, needs at least 320)?\\. ` +
        'The key text in use stays that of own\\.key\\.$'), why);
      assert.match(await page.textContent('#key-status'), /own\.key/, 'the good key stays in use');
    }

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
    // What the import changes is worked out in memory: with 2 MiB left, it
    // runs out; the import itself streams, and needs none of that.
    assert.deepEqual(await page.evaluate(() => window.kalPage.holdMemory(2)), { held: true });
    await page.selectOption('#import-scope', '1');
    await settled(page);
    assert.equal(await errorOf(page, 'import'), 'big.lor is not imported: Out of Memory!!!');
    const streamed = await importFromPage(page, { scope: '1' });
    assert.equal(nativeCards(streamed.path).length, 20000);
    // With no memory left at all, the import fails with the library's
    // message, and nothing is downloaded.
    await page.evaluate(() => window.kalPage.holdMemory(0));
    await page.click('#import-button');
    await settled(page);
    // Whichever allocation fails first says so, naming the target as the
    // user knows it.
    assert.match(await errorOf(page, 'import'), /^big\.lor is not imported: (Out of Memory!!!|Cannot create file 'big\.enc')$/);
    assert.equal(await page.textContent('#import-message .download'), '', 'nothing to download');
    await page.evaluate(() => window.kalPage.releaseMemory());
    assert.deepEqual(await page.evaluate(() => window.kalPage.folders()), { in: 0, out: 0, key: 0 }, 'nothing left behind');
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

  // At the tool's scale: a file of a million cards (and, with
  // KAL_WEB_LARGE=1, one of about 2 GB) opened, exported and its deck
  // imported, each result equal to the native tool's, with the module's
  // memory and the times of both printed (no time is asserted).
  const scales = [1000000].concat(process.env.KAL_WEB_LARGE ? [6800000] : []);
  for (const count of scales) {
    it(`converts a file of ${count.toLocaleString('en')} cards streaming, in little memory`, { timeout: 1800000 }, async (t) => {
      const deck = bigDeck(count);
      const seconds = (run) => {
        const start = process.hrtime.bigint();
        run();
        return Number(process.hrtime.bigint() - start) / 1e9;
      };
      let enc;
      const nativeImportTime = seconds(() => { enc = nativeImport(deck, 'lor', '-w'); });
      let want;
      const nativeExportTime = seconds(() => { want = nativeExport(enc, 'lor', '-w'); });
      const page = await openPage();
      const cdp = await page.context().newCDPSession(page);
      await cdp.send('Performance.enable');
      const timed = async (run) => {
        const start = Date.now();
        const result = await run();
        return [result, (Date.now() - start) / 1000];
      };
      const [, openTime] = await timed(() => choose(page, '#scrambled-input', enc));
      assert.equal(await errorText(page), '');
      await page.selectOption('#export-layout', '2');
      await page.selectOption('#export-scope', '1');
      const [got, exportTime] = await timed(() => download(page, '#export-button'));
      assert.ok(got.bytes.equals(want), 'the lor export of the whole file, byte for byte');
      // The import makes a file as large as the one opened: Chromium cancels
      // the download of a result of about 800 MB and more (the page says
      // so beside it), so it is made for the million cards only.
      let imported = { path: '' }, importTime = 0;
      if (count <= 1000000) {
        [imported, importTime] = await timed(async () => {
          await choose(page, '#deck-input', deck);
          return importFromPage(page, { scope: '1' });
        });
        assert.equal(fs.statSync(imported.path).size, fs.statSync(enc).size);
        assert.ok(nativeExport(imported.path, 'lor', '-w').equals(want), 'the import decodes to the native cards');
        // A deck this large: what the import changes is not worked out, and
        // the page says why and where it is.
        assert.match(await page.textContent('#changes-summary'), /works out what an import changes for decks up to 16 MiB.*kal lint/);
      }
      const [openTask, exportTask, importTask] = await page.evaluate(() =>
        ['scrambled', 'export', 'import'].map((task) => window.kalPage.taskTime(task) / 1000));
      const moduleBytes = (await page.evaluate(() => window.kalPage.memory())).bytes;
      const { metrics } = await cdp.send('Performance.getMetrics');
      const heap = metrics.find((m) => m.name === 'JSHeapUsedSize').value;
      const listed = (await page.evaluate(() => window.kalPage.cards().length));
      assert.equal(listed, Math.min(count, 1000000));
      if (count > 1000000) assert.match(await page.textContent('#cards-limit'), /first 1,000,000 of .* kal tool has no such limit/);
      // The file is never in the module's memory, nor is a target.
      assert.ok(moduleBytes < 256 * 1024 * 1024, `the module holds ${moduleBytes} bytes`);
      const mb = (n) => (n / 1048576).toFixed(0) + ' MiB';
      t.diagnostic(`${count} cards, ${mb(fs.statSync(enc).size)} file: open ${openTask.toFixed(2)} s; ` +
        `lor export ${exportTask.toFixed(2)} s (native ${nativeExportTime.toFixed(2)} s; with the download ` +
        `${exportTime.toFixed(2)} s); ` + (importTime ? `import ${importTask.toFixed(2)} s (native ` +
        `${nativeImportTime.toFixed(2)} s; with the download ${importTime.toFixed(2)} s); ` : '') +
        `module memory ${mb(moduleBytes)}, page heap ${mb(heap)}`);
      await page.close();
      for (const file of [deck, enc, got.path, imported.path]) if (file) fs.rmSync(file, { force: true });
    });
  }

  it('opens a file of 100,000 cards with progress, the page answering all along', async () => {
    const enc = nativeImport(bigDeck(100000), 'lor', '-w');
    const page = await openPage();
    await page.evaluate(() => {
      // The progress beside the chooser (not announced), and the status
      // announced.
      window.seen = [];
      window.announced = [];
      const progress = document.querySelector('#scrambled-message .progress-text');
      const status = document.querySelector('#scrambled-message .status');
      new MutationObserver(() => window.seen.push(progress.textContent))
        .observe(progress, { childList: true, characterData: true, subtree: true });
      new MutationObserver(() => { if (status.textContent !== '') window.announced.push(status.textContent); })
        .observe(status, { childList: true, characterData: true, subtree: true });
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
    const { seen, announced, longest, count } = await page.evaluate(() => ({
      seen: window.seen, announced: window.announced, longest: window.longest, count: window.kalPage.cards().length,
    }));
    assert.equal(count, 100000);
    assert.ok(seen.some((text) => /^Reading cards: \d+ %$/.test(text)), seen.join('|'));
    assert.deepEqual(announced, [path.basename(enc) + ': 100,000 cards.'], 'announced once');
    assert.equal(await page.getAttribute('#scrambled-message progress', 'role'), null);
    assert.equal(await page.$eval('#scrambled-message .progress-text', (e) => e.closest('[aria-live],[role=status]')), null);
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

  it('shows errors and progress beside the control that caused them, in view, and runs a task once', async () => {
    const page = await openPage();
    // A key file refused: the error beside the key chooser, inside the
    // window without scrolling.
    const bad = workFile('short.key');
    fs.writeFileSync(bad, 'too short\n');
    await choose(page, '#key-input', bad);
    const box = await page.locator('#key-message .error').boundingBox();
    assert.ok(box && box.height > 0 && box.y + box.height <= 900, JSON.stringify(box));
    assert.match(await errorOf(page, 'key'), /^The key file short\.key cannot be used: /);

    // Convert clicked twice: one conversion, one download, and the button
    // disabled while it runs.
    const enc = nativeImport(path.join(examples, 'deck.lor'), 'lor', '-w');
    await choose(page, '#scrambled-input', enc);
    const downloads = [];
    page.on('download', (d) => downloads.push(d.suggestedFilename()));
    await page.evaluate(() => {
      window.disabledSeen = false;
      new MutationObserver(() => { window.disabledSeen ||= document.getElementById('export-button').disabled; })
        .observe(document.getElementById('export-button'), { attributes: true });
    });
    await page.dblclick('#export-button');
    await settled(page);
    await page.waitForTimeout(500);
    assert.deepEqual(downloads, [path.basename(enc, '.enc') + '.zun']);
    assert.ok(await page.evaluate(() => window.disabledSeen), 'disabled while it ran');
    assert.ok(!(await page.isDisabled('#export-button')), 'enabled again');
    assert.match(await page.textContent('#export-message .status'), /→ .*\.zun \([\d,]+ bytes\)\.$/);
    await page.close();
  });

  it('fits a phone\'s width without sideways scrolling', async () => {
    const page = await browser.newPage({ viewport: { width: 375, height: 800 } });
    await page.goto(base);
    await page.waitForFunction(() => window.kalPage !== undefined);
    await choose(page, '#scrambled-input', nativeImport(path.join(examples, 'deck.lor'), 'lor', '-w'));
    await choose(page, '#deck-input', path.join(examples, 'deck.lor'));
    assert.ok(await page.isVisible('#import-result'));
    const width = await page.evaluate(() => document.documentElement.scrollWidth);
    assert.ok(width <= 375, `the page is ${width} px wide`);
    await page.close();
  });

  it('keeps the focus in place, names the card list with its count and each chooser once', async () => {
    const page = await openPage();
    const key = workFile('own.key');
    fs.writeFileSync(key, 'k'.repeat(320) + '\n');
    await choose(page, '#key-input', key);
    await page.focus('#key-default');
    await page.keyboard.press('Enter');
    await settled(page);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'key-input');
    await choose(page, '#reference-input', path.join(examples, 'M_X.IND'));
    await page.focus('#reference-clear');
    await page.keyboard.press('Enter');
    await settled(page);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'reference-input');

    await choose(page, '#scrambled-input', nativeImport(path.join(examples, 'ge2.dav'), 'dav', '-w'));
    const count = (await page.evaluate(() => window.kalPage.cards())).length;
    const name = await page.evaluate(() => {
      const list = document.getElementById('cards');
      return list.getAttribute('aria-labelledby').split(' ').map((id) => document.getElementById(id).textContent).join(' ');
    });
    assert.equal(name, 'Cards (' + count.toLocaleString('en') + ')');
    // Each chooser has one name: its own; its visible label is not read
    // again beside it.
    for (const id of ['key-input', 'scrambled-input', 'deck-input', 'reference-input']) {
      assert.ok(await page.getAttribute('#' + id, 'aria-label'), id);
      assert.equal(await page.getAttribute(`label[for="${id}"]`, 'aria-hidden'), 'true', id);
    }
    // What the page allows itself: its own files, no base or form target
    // elsewhere; and an icon of its own.
    const csp = await page.getAttribute('meta[http-equiv="Content-Security-Policy"]', 'content');
    assert.match(csp, /base-uri 'none'/);
    assert.match(csp, /form-action 'none'/);
    assert.match(await page.getAttribute('link[rel="icon"]', 'href'), /^data:image\/svg\+xml,/);
    assert.deepEqual(page.kalErrors, []);
    await page.close();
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
    // A card changed, not yet downloaded.
    await page.click('#card-row-8 .text');
    await page.fill('#card-text', 'C     A CARD CHANGED IN THE PAGE');
    await page.click('#card-set');
    await settled(page);
    await page.screenshot({ path: process.env.KAL_WEB_SCREENSHOT, fullPage: true });
    await page.close();
  });
});
