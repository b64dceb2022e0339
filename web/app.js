// The kal page: what the user sees and does.  Every conversion is a request
// to the worker (worker.js, started from the text kal-worker.js holds), so
// the page stays responsive with large files; this file only hands it the
// chosen files, shows the results (among them what `kal lint` says an
// import changes), keeps the user's changes to the cards of the open file
// and offers the downloads.
'use strict';

(function () {
  const $ = (id) => document.getElementById(id);

  // Layout numbers as the library counts them (kal/deck.h), with the
  // extension of each export's card file; the layout of an import when the
  // deck's name names none is the library's default, dav.
  const layoutOfExtension = { dav: 1, lor: 2, zun: 3 };
  const layoutNames = { 1: 'dav', 2: 'lor', 3: 'zun', 4: 'vek', 5: 'tavrel' };
  const extensionOfLayout = { 1: '.dav', 2: '.lor', 3: '.zun', 4: '.vek', 5: '.tav' };
  const defaultImportLayout = '1';
  const MiB = 1024 * 1024;
  // Above this size a result is said to be at risk of the browser's limit.
  const largeDownload = 512 * MiB;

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
    for (const call of pending.values()) call.reject(new Error('The converter stopped: ' + (event.message || 'unknown error') + '. Reload the page.'));
    pending.clear();
  };

  function ask(type, data, onProgress, transfer) {
    const id = nextId++;
    return new Promise((resolve, reject) => {
      pending.set(id, { resolve, reject, onProgress: onProgress || (() => {}) });
      worker.postMessage(Object.assign({ id, type }, data), transfer || []);
    });
  }

  // ---- messages and progress beside each control --------------------------------------
  //
  // Each part of the page has its message box: a progress bar and its text
  // while a task runs (not announced), then one status line (announced
  // politely, once) or one error (announced at once), and the link to
  // download a result again.  The controls of a task are disabled while it
  // runs, so that a second click does not start it twice.

  const controlsOf = {
    key: ['key-input', 'key-default'],
    scrambled: ['scrambled-input', 'export-button', 'card-set', 'card-insert-before', 'card-insert-after',
      'card-delete', 'edit-undo', 'edit-download'],
    export: ['export-button', 'export-layout', 'export-scope', 'scrambled-input', 'edit-download'],
    import: ['import-button', 'deck-input', 'import-layout', 'import-scope', 'reference-input', 'reference-clear'],
    edit: ['edit-download', 'scrambled-input', 'export-button', 'card-set', 'card-insert-before', 'card-insert-after',
      'card-delete', 'edit-undo'],
  };
  const boxOf = { key: 'key-message', scrambled: 'scrambled-message', export: 'export-message',
    import: 'import-message', edit: 'edit-message' };
  const running = new Map();  // task -> how many of it run
  const taskTimes = {};  // task -> milliseconds its last run took
  let busy = 0;

  function box(task) {
    const element = $(boxOf[task]);
    return {
      bar: element.querySelector('progress'),
      text: element.querySelector('.progress-text'),
      status: element.querySelector('.status'),
      error: element.querySelector('.error'),
      download: element.querySelector('.download'),
    };
  }

  // Disabled while some task that uses it runs, else as the page's state
  // says (`enabledNow`).
  const wanted = new Map();
  function setEnabled(id, on) {
    wanted.set(id, on);
    applyEnabled(id);
  }
  function applyEnabled(id) {
    let on = wanted.has(id) ? wanted.get(id) : true;
    for (const [task, n] of running) {
      if (n > 0 && controlsOf[task].includes(id)) on = false;
    }
    const element = $(id);
    element.disabled = !on;
    // A file input is reached through its label, which shows its state.
    const label = document.querySelector('label[for="' + id + '"]');
    if (label) label.classList.toggle('disabled', !on);
  }
  function refreshControls() {
    const ids = new Set(Object.values(controlsOf).flat());
    for (const id of ids) applyEnabled(id);
  }

  function isRunning(task) {
    return (running.get(task) || 0) > 0;
  }

  // Run `body(progress)` as the task `task` of the page: its message box
  // shows `text` and the progress, then what `body` returns ({status} or
  // {error}); an exception is an error.
  async function runTask(task, text, body) {
    const b = box(task);
    running.set(task, (running.get(task) || 0) + 1);
    busy += 1;
    refreshControls();
    document.body.setAttribute('aria-busy', 'true');
    b.error.textContent = '';
    b.status.textContent = '';
    b.bar.removeAttribute('value');
    b.bar.hidden = false;
    b.text.textContent = text;
    const progress = (p) => {
      if (p.total > 1) {
        b.bar.max = p.total;
        b.bar.value = Math.min(p.done, p.total);
        const pct = Math.floor((100 * Math.min(p.done, p.total)) / p.total);
        b.text.textContent = p.stage + ': ' + pct + ' %';
      } else {
        b.text.textContent = p.stage + '…';
      }
    };
    let outcome;
    const started = performance.now();
    try {
      outcome = (await body(progress)) || {};
    } catch (error) {
      outcome = { error: error.message };
    }
    taskTimes[task] = performance.now() - started;
    running.set(task, running.get(task) - 1);
    busy -= 1;
    b.bar.hidden = true;
    b.text.textContent = '';
    if (outcome.error) b.error.textContent = outcome.error;
    else if (outcome.status) b.status.textContent = outcome.status;
    refreshControls();
    if (busy === 0) document.body.removeAttribute('aria-busy');
    return outcome;
  }

  // The blob of a result, downloaded at once and offered again by a link
  // beside the control that made it.  The blob before is let go a while
  // later: revoked at once it could cut off its own download.
  const downloadUrls = {};
  function offerDownload(task, name, blob) {
    if (downloadUrls[task]) {
      const old = downloadUrls[task];
      setTimeout(() => URL.revokeObjectURL(old), 60000);
    }
    const url = URL.createObjectURL(blob);
    downloadUrls[task] = url;
    const link = document.createElement('a');
    link.href = url;
    link.download = name;
    link.textContent = 'Download ' + name + ' again (' + blob.size.toLocaleString('en') + ' bytes)';
    box(task).download.replaceChildren(link);
    if (blob.size > largeDownload) {
      box(task).download.append(' — a result of ' + mib(blob.size) + ' may be more than the browser downloads ' +
        '(Chromium cancels downloads of about 800 MiB and more made in a page); the kal tool writes files of any size.');
    }
    link.click();
  }
  function clearDownload(task) {
    const b = box(task);
    if (b.download) b.download.replaceChildren();
  }

  function stem(name) {
    const dot = name.lastIndexOf('.');
    return dot > 0 ? name.slice(0, dot) : name;
  }

  function extensionOf(name) {
    const dot = name.lastIndexOf('.');
    return dot > 0 ? name.slice(dot + 1).toLowerCase() : '';
  }

  function plural(n, word) {
    return n.toLocaleString('en') + ' ' + word + (n === 1 ? '' : 's');
  }

  function mib(bytes) {
    return (bytes / MiB).toLocaleString('en', { maximumFractionDigits: 1 }) + ' MiB';
  }

  // ---- the key text -----------------------------------------------------------------

  let scrambledFile = null;  // the file shown, once read; read again when the key changes
  let keyName = '';

  async function useKey(file) {
    if (!(await mayDropEdits('Reading the file with another key text'))) return;
    const outcome = await runTask('key', file ? 'Reading the key file ' + file.name + '…' : 'Using the built-in key text…',
      async () => {
        const result = await ask('key', { file });
        if (!result.ok) {
          return { error: 'The key file ' + file.name + ' cannot be used: ' + result.error +
            '. The key text in use stays ' + (keyName ? 'that of ' + keyName : 'the built-in one') + '.' };
        }
        keyName = file ? file.name : '';
        $('key-status').textContent = file
          ? 'Using the key file ' + file.name + ', kept in this page only.'
          : 'Using the built-in key text.';
        setEnabled('key-default', !!file);
        return { status: file ? 'The key file ' + file.name + ' is in use.' : 'The built-in key text is in use.', used: true };
      });
    if (!outcome.used) return;
    // The focus stays in the key's part of the page when the button that
    // had it is disabled.
    if (!file) $('key-input').focus();
    if (scrambledFile) openScrambled(scrambledFile, { force: true });
    runImport(true);
  }

  // ---- a scrambled file: summary, problems, cards, exports -------------------------------

  // The cards listed; for each, the record of the file it is (from 0), or
  // for a changed card -(record + 2), for an inserted one -1.
  let cards = [];
  let origins = [];
  let originalCards = [];
  let editable = false;
  let dirty = false;  // changes not downloaded since they were made
  let selected = -1;

  function addSummary(list, term, value) {
    const dt = document.createElement('dt');
    dt.textContent = term;
    const dd = document.createElement('dd');
    dd.textContent = value;
    list.append(dt, dd);
  }

  // Before something that throws the changes away: the user's word.
  async function mayDropEdits(what) {
    if (!dirty) return true;
    return window.confirm(what + ' throws away your changes to the cards of ' + scrambledFile.name +
      ', which are not downloaded. Go on?');
  }

  async function openScrambled(file, { force = false, after = null } = {}) {
    if (!force && !(await mayDropEdits('Opening ' + file.name))) return;
    await runTask('scrambled', 'Reading ' + file.name + '…', async (progress) => {
      let info;
      try {
        info = await ask('open', { file }, progress);
      } catch (error) {
        info = { readable: false, problems: [error.message], cards: [] };
      }
      // The file is the current one only once it is read: one that cannot be
      // read leaves none open, nothing to convert.
      scrambledFile = info.readable ? file : null;
      clearDownload('export');
      box('export').error.textContent = '';
      box('export').status.textContent = '';
      showScrambled(file, info);
      if (after) after();
      if (info.unreadable) return { error: file.name + ' cannot be read: ' + info.unreadable + '.' };
      if (!info.readable) return { error: file.name + ' is no scrambled project file the page can read; see Verify.' };
      return { status: info.ok ? file.name + ': ' + plural(info.count, 'card') + '.'
        : file.name + ': ' + plural(info.problems.length, 'problem') + '.' };
    });
  }

  function showScrambled(file, info) {
    cards = info.cards;
    originalCards = cards.slice();
    origins = cards.map((_, i) => i);
    dirty = false;
    selected = cards.length > 0 ? 0 : -1;
    editable = info.readable && info.listed === info.count;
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
    const hint = hintFor(info);
    $('scrambled-hint').textContent = hint;
    $('scrambled-hint').hidden = hint === '';
    const limit = $('cards-limit');
    if (info.readable && info.listed < info.count) {
      limit.textContent = 'The list shows the first ' + info.listed.toLocaleString('en') + ' of ' +
        info.count.toLocaleString('en') + ' cards: the page lists at most ' + info.listLimit.toLocaleString('en') +
        ', and changes only files it lists whole. Conversions take every card. The kal tool has no such limit ' +
        '(kal dump lists them all, kal edit changes them).';
      limit.hidden = false;
    } else {
      limit.hidden = true;
    }
    setEnabled('export-button', info.readable);
    $('scrambled-result').hidden = false;
    showCards();
    showEditor();
  }

  // What the problems suggest: a card deck given as a scrambled file, or
  // cards read with another key text than their own.
  function hintFor(info) {
    if (info.looksLikeDeck) {
      return 'This looks like a card deck, not a scrambled project file: drop it on the card deck part of the ' +
        'page to import it.';
    }
    if (info.problems.some((p) => /decode to control characters/.test(p))) {
      return 'Records that decode to control characters mostly mean the key text is not the one the file was ' +
        'written with (in use: ' + (keyName ? 'the key file ' + keyName : 'the built-in key text') +
        '); choose the right key file above. Otherwise the records are damaged.';
    }
    return '';
  }

  // The cards under a ruler: only the rows in view are in the document, so
  // that a file of a million cards shows as fast as one of ten.
  let rowHeight = 0;
  function rulerText(width) {
    let tens = '', ones = '';
    for (let column = 1; column <= width; ++column) {
      tens += column % 10 === 0 ? String((column / 10) % 10) : ' ';
      ones += String(column % 10);
    }
    return [tens, ones];
  }

  function showCards() {
    let width = 80;
    for (const card of cards) width = card.length > width ? card.length : width;
    const [tens, ones] = rulerText(width);
    $('ruler-tens').textContent = tens;
    $('ruler-ones').textContent = ones;
    rowHeight = $('ruler-ones').parentElement.getBoundingClientRect().height || 18;
    $('card-rows').style.height = cards.length * rowHeight + 'px';
    $('cards-heading').textContent = 'Cards (' + cards.length.toLocaleString('en') + ')';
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
      row.className = 'row' + (origins[i] < 0 ? ' changed' : '') + (i === selected ? ' selected' : '');
      row.id = 'card-row-' + i;
      row.setAttribute('role', 'option');
      row.setAttribute('aria-selected', String(i === selected));
      row.dataset.index = String(i);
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
    if (selected >= 0 && $('card-row-' + selected)) view.setAttribute('aria-activedescendant', 'card-row-' + selected);
    else view.removeAttribute('aria-activedescendant');
  }
  $('cards').addEventListener('scroll', () => requestAnimationFrame(drawRows));

  // ---- changing cards ------------------------------------------------------------------

  function select(index, { focusField = false } = {}) {
    if (cards.length === 0) return;
    selected = Math.max(0, Math.min(cards.length - 1, index));
    const view = $('cards');
    const top = selected * rowHeight;
    const header = 2 * rowHeight;
    if (top < view.scrollTop) view.scrollTop = top;
    else if (top + rowHeight > view.scrollTop + view.clientHeight - header) {
      view.scrollTop = top + rowHeight - view.clientHeight + header;
    }
    drawRows();
    showEditor();
    if (focusField) $('card-text').focus();
  }

  $('card-rows').addEventListener('click', (event) => {
    const row = event.target.closest('.row');
    if (row) select(Number(row.dataset.index), { focusField: editable });
  });
  $('cards').addEventListener('keydown', (event) => {
    const page = Math.max(1, Math.floor($('cards').clientHeight / rowHeight) - 3);
    const moves = { ArrowDown: 1, ArrowUp: -1, PageDown: page, PageUp: -page };
    if (moves[event.key] !== undefined) {
      select((selected < 0 ? 0 : selected) + moves[event.key]);
    } else if (event.key === 'Home' || event.key === 'End') {
      select(event.key === 'Home' ? 0 : cards.length - 1);
    } else if (event.key === 'Enter' && editable) {
      select(selected, { focusField: true });
    } else {
      return;
    }
    event.preventDefault();
  });

  // A card's text as the bytes it is: one character a byte; null (with the
  // reason) for a character that is no byte.
  function cardBytes(text) {
    for (let i = 0; i < text.length; ++i) {
      if (text.charCodeAt(i) > 255) {
        return { why: 'Column ' + (i + 1) + ': "' + text.charAt(i) + '" is no single byte; a card holds bytes ' +
          '(the characters of Latin-1)' };
      }
    }
    return { bytes: text };
  }

  // The card a row of the view holds as every export sees it: without its
  // trailing characters outside 33..126 (kal/deck.h, kal_deck_card).
  function trimmed(text) {
    let end = text.length;
    while (end > 0 && (text.charCodeAt(end - 1) < 33 || text.charCodeAt(end - 1) > 126)) --end;
    return text.slice(0, end);
  }

  // What the text in the field makes: why it cannot be a card (the check
  // of `kal edit`, made by the module), else what storing it does.
  let checkSerial = 0;
  async function checkField() {
    const text = $('card-text').value;
    const serial = ++checkSerial;
    const own = cardBytes(text);
    let why = own.why || '';
    if (!why) {
      const result = await ask('checkCard', { text });
      if (serial !== checkSerial) return null;
      if (result.why) why = 'Column ' + result.column + ': ' + result.why;
      else if (result.error) why = result.error;
    }
    const check = $('card-check');
    check.classList.toggle('bad', why !== '');
    if (why) {
      check.textContent = why + '.';
      return { ok: false, why };
    }
    const kept = trimmed(text);
    const notes = [];
    if (kept.length !== text.length) {
      notes.push('the ' + plural(text.length - kept.length, 'character') + ' at its end (blanks, and characters ' +
        'outside 33..126) are not kept in the card as every export reads it');
    }
    if (selected >= 0 && kindOf(text) !== kindOf(cards[selected] || '')) {
      notes.push('its kind becomes ' + (kindOf(text) || 'blank'));
    }
    check.textContent = 'A card can hold this text' + (notes.length ? '; ' + notes.join('; ') : '') + '.';
    return { ok: true, text };
  }
  function kindOf(text) {
    return text.charAt(0).toUpperCase().trim();
  }
  $('card-text').addEventListener('input', () => {
    const [tens, ones] = rulerText(Math.max(80, $('card-text').value.length));
    $('edit-ruler-tens').textContent = tens;
    $('edit-ruler-ones').textContent = ones;
    checkField();
  });
  $('card-text').addEventListener('keydown', (event) => {
    if (event.key === 'Enter') {
      event.preventDefault();
      changeCard('set');
    }
  });

  function showEditor() {
    const off = $('editor-off');
    $('editor-fields').hidden = !editable;
    if (!scrambledFile) {
      off.textContent = 'Open a scrambled file that can be read to change its cards.';
    } else if (!editable) {
      off.textContent = 'The page changes only files it lists whole; use kal edit for this one.';
    }
    off.hidden = editable;
    const none = selected < 0;
    $('card-label').textContent = none ? 'New card' : 'Card ' + (selected + 1) + ' of ' + cards.length.toLocaleString('en');
    $('card-text').value = none ? '' : cards[selected];
    const [tens, ones] = rulerText(Math.max(80, $('card-text').value.length));
    $('edit-ruler-tens').textContent = tens;
    $('edit-ruler-ones').textContent = ones;
    $('card-check').textContent = '';
    $('card-check').classList.remove('bad');
    setEnabled('card-set', editable && !none);
    setEnabled('card-delete', editable && !none);
    setEnabled('card-insert-before', editable);
    setEnabled('card-insert-after', editable && !none);
    showChanges();
  }

  // Apply the field to the deck: set the selected card, insert a card
  // before or after it, or delete it.
  async function changeCard(how) {
    if (!editable) return;
    const b = box('edit');
    b.error.textContent = '';
    if (how !== 'delete') {
      const check = await checkField();
      if (!check) return;
      if (!check.ok) {
        b.error.textContent = 'The card is not changed: ' + check.why + '.';
        $('card-text').focus();
        return;
      }
      const text = check.text;
      if (how === 'set') {
        if (selected < 0) return;
        const origin = origins[selected];
        const record = origin >= 0 ? origin : origin <= -2 ? -origin - 2 : -1;
        // The text the card had: no change (its record keeps its bytes).
        if (record >= 0 && text === originalCards[record]) origins[selected] = record;
        else if (text !== cards[selected]) origins[selected] = record >= 0 ? -record - 2 : -1;
        cards[selected] = text;
      } else {
        const at = how === 'before' ? Math.max(0, selected) : selected + 1;
        cards.splice(at, 0, text);
        origins.splice(at, 0, -1);
        selected = at;
      }
    } else {
      if (selected < 0) return;
      cards.splice(selected, 1);
      origins.splice(selected, 1);
      if (selected >= cards.length) selected = cards.length - 1;
    }
    dirty = changes().count > 0;
    $('card-rows').style.height = cards.length * rowHeight + 'px';
    $('cards-heading').textContent = 'Cards (' + cards.length.toLocaleString('en') + ')';
    select(selected);
    b.status.textContent = { set: 'Card changed.', before: 'Card inserted.', after: 'Card inserted.',
      delete: 'Card deleted.' }[how] + ' ' + $('edit-summary').textContent;
    if (how === 'delete') $('cards').focus();
  }
  $('card-set').addEventListener('click', () => changeCard('set'));
  $('card-insert-before').addEventListener('click', () => changeCard('before'));
  $('card-insert-after').addEventListener('click', () => changeCard('after'));
  $('card-delete').addEventListener('click', () => changeCard('delete'));
  $('edit-undo').addEventListener('click', () => {
    cards = originalCards.slice();
    origins = cards.map((_, i) => i);
    dirty = false;
    $('card-rows').style.height = cards.length * rowHeight + 'px';
    $('cards-heading').textContent = 'Cards (' + cards.length.toLocaleString('en') + ')';
    select(Math.min(selected, cards.length - 1));
    box('edit').status.textContent = 'Every change undone.';
    $('cards').focus();
  });

  // The changes made: each changed, inserted and deleted card, in the order
  // of the new deck (deleted ones where they were), and how many records
  // move (their cards are encoded anew at their new positions).
  function changes() {
    const list = [];
    let next = 0;  // the next record of the file not yet seen
    let moved = 0;
    const deleted = (upTo, at) => {
      for (; next < upTo; ++next) list.push({ kind: 'deleted', at, record: next, text: originalCards[next] });
    };
    for (let i = 0; i < cards.length; ++i) {
      const o = origins[i];
      if (o === -1) {
        list.push({ kind: 'inserted', at: i, text: cards[i] });
        continue;
      }
      const record = o >= 0 ? o : -o - 2;
      deleted(record, i);
      next = record + 1;
      if (o < 0) list.push({ kind: 'changed', at: i, record, text: cards[i], was: originalCards[record] });
      else if (record !== i) moved += 1;
    }
    deleted(originalCards.length, cards.length);
    return { list, moved, count: list.length };
  }

  // What the changes do to the deck as a whole (the opening the exports
  // read by position), as kal edit checks an edited deck.
  let structureProblems = [];
  let structureSerial = 0;
  async function checkStructure() {
    const serial = ++structureSerial;
    const places = 7;
    const result = await ask('structure', { before: originalCards.slice(0, places), after: cards.slice(0, places) });
    if (serial !== structureSerial) return;
    structureProblems = cards.length === 0 && originalCards.length > 0
      ? ['the changes remove every card (' + plural(originalCards.length, 'card') + ' before)']
      : result.problems || [result.error];
    const line = $('edit-structure');
    line.classList.toggle('bad', structureProblems.length > 0);
    line.textContent = structureProblems.length === 0
      ? 'The opening the exports read by position (the header card, then the title cards T 1 to T 5) is as it was.'
      : 'Look again: ' + structureProblems.join('; ') + '.';
  }

  function showChanges() {
    const { list, moved } = changes();
    if (list.length > 0) checkStructure();
    else structureProblems = [];
    $('edit-changes').hidden = list.length === 0;
    const counts = { changed: 0, inserted: 0, deleted: 0 };
    for (const c of list) counts[c.kind] += 1;
    $('edit-summary').textContent = list.length === 0 ? 'No changes.'
      : plural(counts.changed, 'card') + ' changed, ' + counts.inserted + ' inserted, ' + counts.deleted + ' deleted' +
        (moved ? '; ' + plural(moved, 'card') + ' move, and their records are written anew (the same cards)' : '') + '.';
    const ul = $('edit-list');
    ul.replaceChildren();
    for (const c of list) {
      const li = document.createElement('li');
      const what = document.createElement('span');
      what.textContent = c.kind === 'deleted'
        ? 'Record ' + (c.record + 1) + ' deleted: '
        : 'Card ' + (c.at + 1) + ' ' + c.kind + (c.kind === 'changed' ? ' (record ' + (c.record + 1) + ')' : '') + ': ';
      const text = document.createElement('code');
      text.textContent = c.text;
      li.append(what, text);
      if (c.kind !== 'deleted' && trimmed(c.text) !== c.text) {
        li.append(' — its trailing blanks and characters outside 33..126 are not kept');
      }
      ul.append(li);
    }
    setEnabled('edit-download', list.length > 0);
    $('export-note').hidden = list.length === 0;
    $('export-note').textContent = 'Convert takes the file as it was read; download the changed file first to ' +
      'convert the changed cards.';
  }

  $('edit-download').addEventListener('click', async () => {
    if (!scrambledFile) return;
    const file = scrambledFile;
    const name = file.name;
    const sendOrigins = Int32Array.from(origins, (o) => (o >= 0 ? o : -1));
    const texts = {};
    for (let i = 0; i < origins.length; ++i) if (origins[i] < 0) texts[i] = cards[i];
    const keepSelected = selected;
    // As kal edit asks for a second look at a deck whose opening broke.
    if (structureProblems.length > 0 &&
        !window.confirm(structureProblems.join('; ') + '. Download the changed file anyway?')) return;
    await runTask('edit', 'Writing ' + name + '…', async (progress) => {
      const result = await ask('write', { origins: sendOrigins.buffer, texts, target: name }, progress,
        [sendOrigins.buffer]);
      if (!result.ok) return { error: 'The changed file is not written: ' + result.error };
      offerDownload('edit', name, result.blob);
      dirty = false;
      // The changed file is the one open from now on (for conversions and
      // further changes).
      const written = new File([result.blob], name, { type: 'application/octet-stream' });
      await openScrambled(written, { force: true, after: () => select(Math.min(keepSelected, cards.length - 1)) });
      return { status: 'Downloaded ' + name + ': ' + plural(result.records, 'record') + ', the key material of the file read kept.' };
    });
  });

  window.addEventListener('beforeunload', (event) => {
    if (!dirty) return;
    event.preventDefault();
    event.returnValue = 'Your changes to the cards are not downloaded.';
  });

  // ---- converting the open file ------------------------------------------------------

  // A re-scrambled file ("ee3", "ee4") keeps the project part's selection;
  // the part is then not to be chosen.
  $('export-layout').addEventListener('change', () => {
    setEnabled('export-scope', !$('export-layout').value.startsWith('ee'));
  });

  $('export-form').addEventListener('submit', async (event) => {
    event.preventDefault();
    if (!scrambledFile || isRunning('export')) return;
    const file = scrambledFile;
    const choice = $('export-layout').value;
    const rescramble = choice.startsWith('ee');
    const layout = Number(rescramble ? choice.slice(2) : choice);
    const scope = Number($('export-scope').value);
    const target = stem(file.name) +
      (rescramble ? '-' + extensionOfLayout[layout].slice(1) + '.enc' : extensionOfLayout[layout]);
    await runTask('export', 'Converting ' + file.name + '…', async (progress) => {
      const result = await ask(rescramble ? 'rescramble' : 'export', { layout, scope, target }, progress);
      if (!result.ok) return { error: file.name + ' is not converted: ' + result.error };
      offerDownload('export', target, result.blob);
      return { status: file.name + ' → ' + target + ' (' + result.size.toLocaleString('en') + ' bytes).' };
    });
  });

  // ---- a card deck: import and what it changed -------------------------------------------

  let deckFile = null;
  let referenceFile = null;

  function chooseDeck(file) {
    deckFile = file;
    $('deck-name').textContent = 'Deck: ' + file.name;
    // The layout its extension names, else the default: never the one of
    // the deck before.
    const named = layoutOfExtension[extensionOf(file.name)];
    $('import-layout').value = named ? String(named) : defaultImportLayout;
    setEnabled('import-button', true);
    $('import-button').focus();
    runImport(true);
  }

  function chooseReference(file) {
    referenceFile = file;
    $('reference-name').textContent = file ? file.name : 'none';
    setEnabled('reference-clear', !!file);
    // The focus goes to the chooser when the button that had it goes.
    if (!file) $('reference-input').focus();
    runImport(true);
  }

  // ---- what the import changes: the findings of `kal lint` -------------------------------

  // At most this many findings are rows at once; the kind chosen narrows them.
  const rowLimit = 2000;
  // The last findings shown, with the deck's text and the names they are of.
  let lint = null;

  // The tool's options in the findings' words, as the page's controls.
  const pageTerms = [
    [/\(--part all imports them\)/g, '(the part "whole deck" imports them)'],
    [/--part area imports/g, 'The part "area part only" imports'],
    [/\(kal import refuses a --layout that contradicts the extension\)/g,
      '(the page imports a deck only in the layout its extension names)'],
  ];
  function inPageTerms(message) {
    for (const [from, to] of pageTerms) message = message.replace(from, to);
    return message;
  }

  // The summary line of `kal lint` for the deck, in its words and figures.
  function lintSummary(shown) {
    const r = shown.result;
    const count = (n, word) => String(n) + ' ' + word + (n === 1 ? '' : 's');
    const sizes = count(r.summary.lines, 'line') + ' in, ' + count(r.summary.cards, 'card') + ' out (' +
      r.layout + ' layout, ' + r.part + ' part, ' +
      (r.reference === null ? 'no reference cards' : 'reference cards of ' + shown.referenceName) + ')';
    if (!r.changed) return shown.deckName + ': the import keeps the deck as written; ' + sizes;
    const kinds = r.summary.byCode.map((k) => k.count + ' ' + k.code + ' ' + k.kind);
    const severities = ['error', 'warning', 'note'].map((severity) => [severity,
      r.summary.byCode.filter((k) => k.severity === severity).reduce((n, k) => n + k.count, 0)])
      .filter(([, n]) => n > 0).map(([severity, n]) => count(n, severity));
    return shown.deckName + ': ' + count(r.summary.findings, 'change') + ': ' + severities.join(', ') + ' (' +
      kinds.join(', ') + '); ' + sizes;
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
    $('changes-table').hidden = false;
    showFindings();
    $('import-result').hidden = false;
  }

  // What the import changes cannot be told for a deck this large.
  function showLintLimit(deck, limit) {
    lint = null;
    $('changes-summary').textContent = deck.name + ' has ' + mib(deck.size) + ': the page works out what an import ' +
      'changes for decks up to ' + mib(limit) + '. The import itself takes a deck of any size, and so does kal lint, ' +
      'which tells what it changes.';
    $('findings-filter').hidden = true;
    $('finding-line').hidden = true;
    $('changes-table').hidden = true;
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
      for (const [value, name] of [[f.column || '', ''], [f.severity, 'severity ' + f.severity], [f.code, 'finding-kind'],
        [f.kind, 'finding-kind'], [f.card === null ? '' : f.card, ''],
        [inPageTerms(f.message), 'message'], [f.becomes === null ? '' : f.becomes, 'card-text']]) {
        const td = document.createElement('td');
        td.textContent = String(value);
        if (name) td.className = name;
        cells.push(td);
      }
      // A text that goes: the cell says so, without a text of its own.
      if (f.becomes === '') cells[7].classList.add('gone');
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

  // Control characters as symbols that every font has, one column each: an
  // arrow for a tab, a currency sign for any other.
  function visibleLine(view, text, markAt) {
    view.replaceChildren();
    const piece = (from, to, into) => {
      let plain = '';
      for (let i = from; i < to; ++i) {
        const code = text.charCodeAt(i);
        if (code < 32 || code === 127) {
          if (plain) into.append(plain);
          plain = '';
          const symbol = document.createElement('span');
          symbol.className = 'ctl';
          symbol.textContent = code === 9 ? '→' : '¤';
          symbol.title = code === 9 ? 'a tab (byte 9)' : 'byte ' + code;
          into.append(symbol);
        } else {
          plain += text.charAt(i);
        }
      }
      if (plain) into.append(plain);
    };
    if (markAt > 0) {
      piece(0, markAt - 1, view);
      const mark = document.createElement('mark');
      if (markAt - 1 < text.length) piece(markAt - 1, markAt, mark);
      else mark.textContent = ' ';
      view.append(mark);
      piece(markAt, text.length, view);
    } else {
      piece(0, text.length, view);
    }
  }

  // The deck's line of a finding under a ruler, its column marked.
  function showLine(f) {
    if (!lint.lines) lint.lines = lint.text.split('\n');
    let text = (lint.lines[f.line - 1] || '');
    if (f.line < lint.lines.length) text = text.replace(/\r$/, '');
    const [tens, ones] = rulerText(Math.max(80, text.length, f.column));
    $('line-ruler-tens').textContent = tens;
    $('line-ruler-ones').textContent = ones;
    visibleLine($('line-text'), text, f.column);
    $('finding-line-heading').textContent = 'Line ' + f.line + ' of ' + lint.deckName +
      (f.column > 0 ? ', column ' + f.column : '') + ': ' + f.kind +
      (f.card !== null ? ', card ' + f.card + ' of the import' : '');
    const region = $('finding-line');
    region.hidden = false;
    region.focus();
  }

  // Why the page does not import the deck in the layout chosen: one its
  // extension contradicts, as the tool refuses it.
  function layoutConflict(file, layout) {
    const named = layoutOfExtension[extensionOf(file.name)];
    if (!named || named === layout) return '';
    return file.name + ' is a ' + layoutNames[named] + ' deck by its extension; the page imports it only as ' +
      layoutNames[named] + '. To read it as ' + layoutNames[layout] + ', rename it to end in .' + layoutNames[layout] + '.';
  }

  // Import the deck with the settings of the form: a preview shows what the
  // import changes, the import itself also downloads the scrambled file.
  async function runImport(preview) {
    if (!deckFile) return;
    if (!preview && isRunning('import')) return;
    const file = deckFile;
    const reference = referenceFile;
    const target = stem(file.name) + '.enc';
    const layout = Number($('import-layout').value);
    const scope = Number($('import-scope').value);
    await runTask('import', (preview ? 'Looking at ' : 'Importing ') + file.name + '…', async (progress) => {
      if (!preview) clearDownload('import');
      const conflict = layoutConflict(file, layout);
      if (conflict) {
        $('import-result').hidden = true;
        return { error: conflict };
      }
      const result = await ask('import', { file, reference, target, preview, layout, scope }, progress);
      if (result.scrambled) {
        $('import-result').hidden = true;
        return { error: file.name + ' is not imported: ' + result.reason + '. Open it under "Scrambled ' +
          'project file" to see or convert its cards.' };
      }
      if (!result.ok) {
        $('import-result').hidden = true;
        return { error: file.name + ' is not imported: ' + result.error };
      }
      if (preview) {
        if (result.tooLarge) {
          showLintLimit(file, result.lintLimit);
          return { status: file.name + ' (' + mib(file.size) + ') is ready to import.' };
        }
        if (result.lint) {
          // The deck's lines, for a finding's line shown at once.
          const bytes = new Uint8Array(await file.arrayBuffer());
          let text = '';
          for (let i = 0; i < bytes.length; i += 8192) text += String.fromCharCode.apply(null, bytes.subarray(i, i + 8192));
          showLint({ result: result.lint, text, deckName: file.name, referenceName: reference ? reference.name : '' });
        }
        return { status: file.name + ': the import makes ' + plural(result.records, 'record') + '.' };
      }
      offerDownload('import', target, result.blob);
      return { status: file.name + ' → ' + target + ': ' + plural(result.records, 'record') + '.' };
    });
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
    scrambled: (file) => openScrambled(file),
    deck: chooseDeck,
  };
  const taskOfZone = { scrambled: 'scrambled', deck: 'import' };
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
    // Entering and leaving the zone's own children is no leaving: counted,
    // so that the highlight stays steady while a file is over the zone.
    let depth = 0;
    zone.addEventListener('dragenter', (event) => {
      event.preventDefault();
      depth += 1;
      zone.classList.add('over');
    });
    zone.addEventListener('dragover', (event) => {
      event.preventDefault();
      if (event.dataTransfer) event.dataTransfer.dropEffect = 'copy';
    });
    zone.addEventListener('dragleave', () => {
      depth = Math.max(0, depth - 1);
      if (depth === 0) zone.classList.remove('over');
    });
    zone.addEventListener('drop', (event) => {
      event.preventDefault();
      depth = 0;
      zone.classList.remove('over');
      const files = event.dataTransfer ? [...event.dataTransfer.files] : [];
      const task = taskOfZone[zone.dataset.kind];
      if (files.length === 0) return;
      if (isRunning(task)) {
        box(task).error.textContent = 'Wait until the file before is done; ' + files[0].name + ' is not opened.';
        return;
      }
      if (files.length > 1) {
        box(task).error.textContent = plural(files.length, 'file') + ' dropped: the page takes one at a time. ' +
          'Drop only one of ' + files.map((f) => f.name).join(', ') + '.';
        return;
      }
      onFile[zone.dataset.kind](files[0]);
    });
  }
  // A file dropped beside the zones is not opened by the browser in place
  // of the page.
  window.addEventListener('dragover', (event) => event.preventDefault());
  window.addEventListener('drop', (event) => event.preventDefault());

  refreshControls();

  // Handles for the page's own tests: the cards shown, and memory held
  // back so that a conversion meets a failed allocation.
  window.kalPage = {
    cards: () => cards.slice(),
    lint: () => (lint ? lint.result : null),
    holdMemory: (leaveMiB) => ask('holdMemory', { leave: leaveMiB }),
    releaseMemory: () => ask('releaseMemory', {}),
    memory: () => ask('memory', {}),
    folders: () => ask('folders', {}),
    idle: () => busy === 0 && pending.size === 0,
    structure: () => structureProblems.slice(),
    dirty: () => dirty,
    taskTime: (task) => taskTimes[task],
  };
})();
