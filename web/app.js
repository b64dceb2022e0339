// The kal page: what the user sees and does.  Every conversion is a request
// to the worker (worker.js, started from the text kal-worker.js holds), so
// the page stays responsive with large files; this file only reads the
// chosen files, shows the results (among them what `kal lint` says an
// import changes) and offers the downloads.
'use strict';

(function () {
  const $ = (id) => document.getElementById(id);

  // Layout numbers as the library counts them (kal/deck.h), with the
  // extension of each export's card file.
  const layoutOfExtension = { dav: 1, lor: 2, zun: 3 };
  const extensionOfLayout = { 1: '.dav', 2: '.lor', 3: '.zun', 4: '.vek', 5: '.tav' };

  // ---- the worker ------------------------------------------------------------

  const worker = new Worker(URL.createObjectURL(new Blob([self.KAL_WORKER_SOURCE], { type: 'text/javascript' })));
  const pending = new Map();
  let nextId = 1;
  worker.onmessage = (event) => {
    const message = event.data;
    const call = pending.get(message.id);
    if (!call) return;
    if (message.progress) {
      call.onProgress(message.progress);
      return;
    }
    pending.delete(message.id);
    if (message.error !== undefined) call.reject(new Error(message.error));
    else call.resolve(message.result);
  };
  worker.onerror = (event) => {
    showError('The converter stopped: ' + (event.message || 'unknown error') + '. Reload the page.');
  };

  function ask(type, data, transfer) {
    const id = nextId++;
    return new Promise((resolve, reject) => {
      pending.set(id, { resolve, reject, onProgress: showProgress });
      worker.postMessage(Object.assign({ id, type }, data), transfer || []);
    });
  }

  // ---- status, progress, errors and downloads ---------------------------------------

  let busy = 0;
  function begin(text) {
    busy += 1;
    $('error').textContent = '';
    $('status').textContent = text;
    const bar = $('progress');
    bar.removeAttribute('value');
    bar.hidden = false;
    document.body.setAttribute('aria-busy', 'true');
  }
  function end(text) {
    busy -= 1;
    if (busy === 0) {
      $('progress').hidden = true;
      document.body.removeAttribute('aria-busy');
    }
    if (text !== undefined) $('status').textContent = text;
  }
  function showProgress(p) {
    const bar = $('progress');
    if (p.total > 1) {
      bar.max = p.total;
      bar.value = p.done;
      $('status').textContent = p.stage + ': ' + p.done.toLocaleString('en') + ' of ' + p.total.toLocaleString('en');
    } else {
      $('status').textContent = p.stage + '…';
    }
  }
  function showError(text) {
    $('error').textContent = text;
  }

  // The blob of the last result, for its "download again" link.  The one
  // before is let go a while later: revoked at once it could cut off its
  // own download, which the browser may not have read yet.
  let downloadUrl = null;
  function offerDownload(name, bytes) {
    if (downloadUrl) {
      const old = downloadUrl;
      setTimeout(() => URL.revokeObjectURL(old), 60000);
    }
    downloadUrl = URL.createObjectURL(new Blob([bytes], { type: 'application/octet-stream' }));
    const link = document.createElement('a');
    link.href = downloadUrl;
    link.download = name;
    link.textContent = 'Download ' + name + ' again (' + bytes.byteLength.toLocaleString('en') + ' bytes)';
    $('download').replaceChildren(link);
    link.click();
  }

  function stem(name) {
    const dot = name.lastIndexOf('.');
    return dot > 0 ? name.slice(0, dot) : name;
  }

  // Bytes of 0..255 as characters of the same codes.
  function latin1(bytes) {
    let text = '';
    for (let i = 0; i < bytes.length; i += 8192) {
      text += String.fromCharCode.apply(null, bytes.subarray(i, i + 8192));
    }
    return text;
  }

  function readFile(file) {
    return file.arrayBuffer();
  }

  // ---- the key text -----------------------------------------------------------------

  let scrambledFile = null;  // the file shown, read again when the key changes

  async function useKey(file) {
    begin(file ? 'Reading the key file…' : 'Using the built-in key text…');
    try {
      const bytes = file ? await readFile(file) : null;
      const result = await ask('key', { bytes, name: file ? file.name : '' }, bytes ? [bytes] : []);
      if (!result.ok) {
        end('');
        showError('The key file ' + file.name + ' cannot be used: ' + result.error);
        return;
      }
      $('key-status').textContent = file
        ? 'Using the key file ' + file.name + ', kept in this page only.'
        : 'Using the built-in key text.';
      $('key-default').disabled = !file;
      end('');
    } catch (error) {
      end('');
      showError(error.message);
      return;
    }
    if (scrambledFile) openScrambled(scrambledFile);
    runImport(true);
  }

  // ---- a scrambled file: summary, problems, cards, exports -------------------------------

  let cards = [];

  function addSummary(list, term, value) {
    const dt = document.createElement('dt');
    dt.textContent = term;
    const dd = document.createElement('dd');
    dd.textContent = value;
    list.append(dt, dd);
  }

  async function openScrambled(file) {
    scrambledFile = file;
    begin('Reading ' + file.name + '…');
    let info;
    try {
      const bytes = await readFile(file);
      info = await ask('open', { name: file.name, bytes }, [bytes]);
    } catch (error) {
      end('');
      showError(error.message);
      return;
    }
    cards = info.cards;
    $('scrambled-name').textContent = file.name;
    const summary = $('scrambled-summary');
    summary.replaceChildren();
    if (info.size !== undefined) {
      addSummary(summary, 'Size', info.size.toLocaleString('en') + ' bytes');
      addSummary(summary, 'Records', info.records.toLocaleString('en') +
        (info.tail ? ' (and ' + info.tail + ' bytes of a cut-off record)' : ''));
      addSummary(summary, 'Created', info.createdText || 'unreadable');
      addSummary(summary, 'Key block', (info.keyBlockValid ? 'valid' : 'not valid') +
        (info.permutationValid ? '' : '; no valid permutation'));
      if (info.projectCards !== undefined) {
        addSummary(summary, 'Project part', info.projectCards.toLocaleString('en') + ' cards');
        addSummary(summary, 'Area part', info.areaCards.toLocaleString('en') + ' cards');
      }
    }
    const problems = $('scrambled-problems');
    problems.replaceChildren();
    if (info.problems.length === 0) {
      const li = document.createElement('li');
      li.className = 'ok';
      li.textContent = 'ok, ' + info.records.toLocaleString('en') + ' records';
      problems.append(li);
    }
    for (const text of info.problems) {
      const li = document.createElement('li');
      li.className = 'bad';
      li.textContent = text;
      problems.append(li);
    }
    $('export-button').disabled = !info.readable;
    $('scrambled-result').hidden = false;
    showCards();
    end(info.ok ? file.name + ': ' + cards.length.toLocaleString('en') + ' cards.'
      : file.name + ': ' + info.problems.length + ' problem' + (info.problems.length === 1 ? '' : 's') + '.');
  }

  // The cards under a ruler: only the rows in view are in the document, so
  // that a file of a million cards shows as fast as one of ten.
  let rowHeight = 0;
  function showCards() {
    const width = Math.max(80, cards.reduce((w, card) => Math.max(w, card.length), 0));
    let tens = '', ones = '';
    for (let column = 1; column <= width; ++column) {
      tens += column % 10 === 0 ? String((column / 10) % 10) : ' ';
      ones += String(column % 10);
    }
    $('ruler-tens').textContent = tens;
    $('ruler-ones').textContent = ones;
    rowHeight = $('ruler-ones').parentElement.getBoundingClientRect().height || 18;
    const rows = $('card-rows');
    rows.style.height = cards.length * rowHeight + 'px';
    $('cards').setAttribute('aria-label', 'Cards, ' + cards.length.toLocaleString('en') + ' in all');
    $('cards').scrollTop = 0;
    drawRows();
  }

  function drawRows() {
    const view = $('cards');
    const rows = $('card-rows');
    const first = Math.max(0, Math.floor((view.scrollTop - 2 * rowHeight) / rowHeight) - 5);
    const count = Math.ceil(view.clientHeight / rowHeight) + 10;
    const fragment = document.createDocumentFragment();
    for (let i = first; i < Math.min(cards.length, first + count); ++i) {
      const row = document.createElement('div');
      row.className = 'row';
      row.style.top = i * rowHeight + 'px';
      const num = document.createElement('span');
      num.className = 'num';
      num.textContent = String(i + 1);
      const kind = document.createElement('span');
      kind.className = 'kind';
      kind.textContent = cards[i].charAt(0).toUpperCase();
      const text = document.createElement('span');
      text.className = 'text';
      text.textContent = cards[i];
      row.append(num, kind, text);
      fragment.append(row);
    }
    rows.replaceChildren(fragment);
  }
  $('cards').addEventListener('scroll', () => requestAnimationFrame(drawRows));

  // A re-scrambled file ("ee3", "ee4") keeps the project part's selection;
  // the part is then not to be chosen.
  $('export-layout').addEventListener('change', () => {
    $('export-scope').disabled = $('export-layout').value.startsWith('ee');
  });

  $('export-form').addEventListener('submit', async (event) => {
    event.preventDefault();
    if (!scrambledFile) return;
    const choice = $('export-layout').value;
    const rescramble = choice.startsWith('ee');
    const layout = Number(rescramble ? choice.slice(2) : choice);
    const scope = Number($('export-scope').value);
    const target = stem(scrambledFile.name) +
      (rescramble ? '-' + extensionOfLayout[layout].slice(1) + '.enc' : extensionOfLayout[layout]);
    begin('Converting ' + scrambledFile.name + '…');
    try {
      const result = await ask(rescramble ? 'rescramble' : 'export', { layout, scope, target });
      if (!result.ok) {
        end('');
        showError(result.error);
        return;
      }
      offerDownload(target, result.bytes);
      end(scrambledFile.name + ' → ' + target + '.');
    } catch (error) {
      end('');
      showError(error.message);
    }
  });

  // ---- a card deck: import and what it changed -------------------------------------------

  let deckFile = null;
  let referenceFile = null;

  function chooseDeck(file) {
    deckFile = file;
    $('deck-name').textContent = 'Deck: ' + file.name;
    const extension = file.name.includes('.') ? file.name.split('.').pop().toLowerCase() : '';
    if (layoutOfExtension[extension]) $('import-layout').value = String(layoutOfExtension[extension]);
    $('import-button').disabled = false;
    $('import-button').focus();
    runImport(true);
  }

  function chooseReference(file) {
    referenceFile = file;
    $('reference-name').textContent = file ? file.name : 'none';
    $('reference-clear').disabled = !file;
    runImport(true);
  }

  // ---- what the import changes: the findings of `kal lint` -------------------------------

  // At most this many findings are rows at once; the kind chosen narrows them.
  const rowLimit = 2000;
  // The last findings shown, with the deck's text and the names they are of.
  let lint = null;

  function plural(n, word) {
    return String(n) + ' ' + word + (n === 1 ? '' : 's');
  }

  // The summary line of `kal lint` for the deck, in its words and figures.
  function lintSummary(shown) {
    const r = shown.result;
    const sizes = plural(r.summary.lines, 'line') + ' in, ' + plural(r.summary.cards, 'card') + ' out (' +
      r.layout + ' layout, ' + r.part + ' part, ' +
      (r.reference === null ? 'no reference cards' : 'reference cards of ' + shown.referenceName) + ')';
    if (!r.changed) return shown.deckName + ': the import keeps the deck as written; ' + sizes;
    // Kinds in the order of their codes, severities worst first, as kal lint counts them.
    const codes = {};
    const bySeverity = { error: 0, warning: 0, note: 0 };
    for (const f of r.findings) {
      codes[f.kind] = f.code;
      bySeverity[f.severity] += 1;
    }
    const kinds = Object.keys(r.summary.kinds).sort((a, b) => (codes[a] < codes[b] ? -1 : codes[a] > codes[b] ? 1 : 0))
      .map((kind) => r.summary.kinds[kind] + ' ' + codes[kind] + ' ' + kind);
    const severities = Object.keys(bySeverity).filter((s) => bySeverity[s] !== 0)
      .map((s) => plural(bySeverity[s], s));
    return shown.deckName + ': ' + plural(r.summary.findings, 'change') + ': ' + severities.join(', ') +
      ' (' + kinds.join(', ') + '); ' + sizes;
  }

  function showLint(shown) {
    lint = shown;
    $('changes-summary').textContent = lintSummary(shown);
    const select = $('findings-kind');
    const previous = select.value;
    const kinds = shown.result.summary.kinds;
    const options = [['', 'every kind (' + shown.result.summary.findings.toLocaleString('en') + ')']];
    for (const kind of Object.keys(kinds)) options.push([kind, kind + ' (' + kinds[kind].toLocaleString('en') + ')']);
    select.replaceChildren(...options.map(([value, text]) => {
      const option = document.createElement('option');
      option.value = value;
      option.textContent = text;
      return option;
    }));
    select.value = kinds[previous] ? previous : '';
    $('findings-filter').hidden = !shown.result.changed;
    $('finding-line').hidden = true;
    showFindings();
    $('import-result').hidden = false;
  }

  // The rows of the findings of the kind chosen.
  function showFindings() {
    const kind = $('findings-kind').value;
    const findings = lint.result.findings.filter((f) => kind === '' || f.kind === kind);
    const body = $('changes-rows');
    body.replaceChildren();
    for (const f of findings.slice(0, rowLimit)) {
      const tr = document.createElement('tr');
      tr.dataset.kind = f.kind;
      const line = document.createElement('td');
      if (f.line !== 0) {
        // The line itself, shown below the table.
        const button = document.createElement('button');
        button.type = 'button';
        button.className = 'link';
        button.textContent = String(f.line);
        button.setAttribute('aria-label', 'Show line ' + f.line);
        button.addEventListener('click', () => showLine(f));
        line.append(button);
      }
      const cells = [line];
      for (const [value, name] of [[f.column || '', ''], [f.kind, 'finding-kind'], [f.card === null ? '' : f.card, ''],
        [f.message, 'message'], [f.becomes === null ? '' : f.becomes, 'card-text']]) {
        const td = document.createElement('td');
        td.textContent = String(value);
        if (name) td.className = name;
        cells.push(td);
      }
      // A text that goes: the cell says so, without a text of its own.
      if (f.becomes === '') cells[5].classList.add('gone');
      tr.append(...cells);
      body.append(tr);
    }
    $('findings-shown').textContent = findings.length > rowLimit
      ? 'the first ' + rowLimit.toLocaleString('en') + ' of ' + findings.length.toLocaleString('en') + ' shown'
      : '';
  }
  $('findings-kind').addEventListener('change', () => {
    if (lint) showFindings();
  });

  // The deck's line of a finding under a ruler, its column marked; control
  // characters as their symbols (U+2400 on), so that each byte is one column.
  function showLine(f) {
    if (!lint.lines) lint.lines = lint.text.split('\n');
    let text = (lint.lines[f.line - 1] || '');
    if (f.line < lint.lines.length) text = text.replace(/\r$/, '');
    const visible = (part) => part.replace(/[\x00-\x1f\x7f]/g, (c) => String.fromCharCode(c === '\x7f' ? 0x2421 : 0x2400 + c.charCodeAt(0)));
    const width = Math.max(80, text.length, f.column);
    let tens = '', ones = '';
    for (let column = 1; column <= width; ++column) {
      tens += column % 10 === 0 ? String((column / 10) % 10) : ' ';
      ones += String(column % 10);
    }
    $('line-ruler-tens').textContent = tens;
    $('line-ruler-ones').textContent = ones;
    const view = $('line-text');
    view.replaceChildren();
    if (f.column > 0) {
      const mark = document.createElement('mark');
      mark.textContent = visible(text.charAt(f.column - 1) || ' ');
      view.append(visible(text.slice(0, f.column - 1)), mark, visible(text.slice(f.column)));
    } else {
      view.append(visible(text));
    }
    $('finding-line-heading').textContent = 'Line ' + f.line + ' of ' + lint.deckName +
      (f.column > 0 ? ', column ' + f.column : '') + ': ' + f.kind +
      (f.card !== null ? ', card ' + f.card + ' of the import' : '');
    const region = $('finding-line');
    region.hidden = false;
    region.focus();
  }

  // Import the deck with the settings of the form: a preview shows what the
  // import changes, the import itself also downloads the scrambled file.
  async function runImport(preview) {
    if (!deckFile) return;
    const target = stem(deckFile.name) + '.enc';
    begin((preview ? 'Looking at ' : 'Importing ') + deckFile.name + '…');
    try {
      const bytes = await readFile(deckFile);
      const reference = referenceFile ? await readFile(referenceFile) : null;
      // The deck's text, for its lines shown with the findings (the bytes
      // themselves go to the worker).
      const text = latin1(new Uint8Array(bytes));
      const names = { deckName: deckFile.name, referenceName: referenceFile ? referenceFile.name : '' };
      const result = await ask('import', {
        name: deckFile.name, bytes, reference, target, preview,
        layout: Number($('import-layout').value), scope: Number($('import-scope').value),
      }, reference ? [bytes, reference] : [bytes]);
      if (!result.ok) {
        $('import-result').hidden = true;
        end('');
        showError(result.error);
        return;
      }
      if (result.lint) showLint(Object.assign({ result: result.lint, text }, names));
      if (preview) {
        end(deckFile.name + ': the import makes ' + result.records.toLocaleString('en') + ' records.');
        return;
      }
      offerDownload(target, result.bytes);
      end(deckFile.name + ' → ' + target + ': ' + result.records.toLocaleString('en') + ' records.');
    } catch (error) {
      end('');
      showError(error.message);
    }
  }

  $('import-form').addEventListener('submit', (event) => {
    event.preventDefault();
    runImport(false);
  });
  for (const id of ['import-layout', 'import-scope']) {
    $(id).addEventListener('change', () => runImport(true));
  }

  // ---- choosing and dropping files -----------------------------------------------------

  const onFile = {
    scrambled: openScrambled,
    deck: chooseDeck,
  };
  for (const [input, kind] of [['scrambled-input', 'scrambled'], ['deck-input', 'deck']]) {
    $(input).addEventListener('change', (event) => {
      const file = event.target.files[0];
      event.target.value = '';
      if (file) onFile[kind](file);
    });
  }
  $('key-input').addEventListener('change', (event) => {
    const file = event.target.files[0];
    event.target.value = '';
    if (file) useKey(file);
  });
  $('key-default').addEventListener('click', () => useKey(null));
  $('reference-input').addEventListener('change', (event) => {
    const file = event.target.files[0];
    event.target.value = '';
    if (file) chooseReference(file);
  });
  $('reference-clear').addEventListener('click', () => chooseReference(null));

  for (const zone of document.querySelectorAll('.drop')) {
    zone.addEventListener('dragover', (event) => {
      event.preventDefault();
      zone.classList.add('over');
    });
    zone.addEventListener('dragleave', () => zone.classList.remove('over'));
    zone.addEventListener('drop', (event) => {
      event.preventDefault();
      zone.classList.remove('over');
      const file = event.dataTransfer.files[0];
      if (file) onFile[zone.dataset.kind](file);
    });
  }
  // A file dropped beside the zones is not opened by the browser in place
  // of the page.
  window.addEventListener('dragover', (event) => event.preventDefault());
  window.addEventListener('drop', (event) => event.preventDefault());

  // Handles for the page's own tests: the cards shown, and memory held
  // back so that a conversion meets a failed allocation.
  window.kalPage = {
    cards: () => cards.slice(),
    lint: () => (lint ? lint.result : null),
    holdMemory: (leaveMiB) => ask('holdMemory', { leave: leaveMiB }),
    releaseMemory: () => ask('releaseMemory', {}),
    idle: () => busy === 0,
  };
})();
