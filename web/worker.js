// The page's worker: it owns the kal module (loaded from the same script,
// see bundle.js) and runs every conversion, so that a large file never
// holds up the page.  The user's files are never copied into the module:
// each is mounted, as the browser's File it is, in a folder of its own of
// the module's file system (WORKERFS), which reads it in slices as the
// library asks; so two files of the same name never meet, and a file of
// gigabytes takes no more memory than one of kilobytes.  What a conversion
// writes goes to a device that hands its bytes on, in pieces, into a Blob:
// nothing of a target stays in the module's memory either.  Only the key
// file, which is small, is copied.
//
// Requests are {id, type, ...}; every one is answered {id, result} or
// {id, error}, with {id, progress: {stage, done, total}} before that for
// the long ones.
'use strict';

// What the library's message handler writes (to standard error) during a
// call of kal.h; the worker collects it around each such call.
const messages = [];
const kalModule = createKalModule({ printErr: (line) => messages.push(line) });
// The cards of a scrambled file are read in slices of this many, each a
// progress step; the page lists at most `listLimit` of them (the rest are
// read, counted and checked, but not kept).
const cardSlice = 20000;
const listLimit = 1000000;
// What an import changes is worked out in memory, for decks up to this size.
const lintLimit = 16 * 1024 * 1024;
// A key text has at most 16 MiB (and a line end); a larger key file is read
// where it is, for the library's refusal.
const keyCopyLimit = 16 * 1024 * 1024 + 2;
// The pieces of a target are gathered into a Blob every this many bytes.
const blobPiece = 8 * 1024 * 1024;

// The worker's state: the scrambled file open in the page ({dir, name,
// size}), the user's key file ("" for the built-in key text), and a serial
// number for the folders of the module's file system.
const state = { open: null, keyFile: '', serial: 0, held: 0, scratch: 0 };

// The text at `pointer` (a NUL-terminated result of kal_web_*), released.
function take(M, pointer) {
  if (pointer === 0) return null;
  const end = M.HEAPU8.indexOf(0, pointer);
  const text = latin1(M.HEAPU8.subarray(pointer, end));
  M._kal_web_free(pointer);
  return text;
}

// A JSON result of kal_web_*; null (no memory even for the result) is the
// library's out-of-memory failure.  Messages and problems name files by
// their UTF-8 bytes: read back as text.
function takeJson(M, pointer) {
  const text = take(M, pointer);
  return text === null ? { ok: false, code: 4, error: 'Out of Memory!!!' } : JSON.parse(text);
}

// Bytes of 0..255 as characters of the same codes.
function latin1(bytes) {
  let text = '';
  for (let i = 0; i < bytes.length; i += 8192) {
    text += String.fromCharCode.apply(null, bytes.subarray(i, i + 8192));
  }
  return text;
}

// A message of the library (bytes as characters) as the text it spells:
// file names are UTF-8.
function words(text) {
  if (typeof text !== 'string' || !/[\x80-\xff]/.test(text)) return text;
  const bytes = Uint8Array.from(text, (c) => c.charCodeAt(0));
  return new TextDecoder('utf-8').decode(bytes);
}

// A file name of the user's as a name in a folder of its own: only its
// last component, and never one of the folder's own entries.
function localName(name) {
  const base = String(name || 'file').split(/[\\/]/).pop();
  return base === '' || base === '.' || base === '..' ? 'file' : base;
}

// UTF-8 as the module's strings take it.
function utf8Bytes(text) {
  return new TextEncoder().encode(text);
}

// A folder of its own in the module's file system.
function newDir(M, under) {
  if (!M.FS.analyzePath(under).exists) M.FS.mkdir(under);
  const dir = under + '/' + ++state.serial;
  M.FS.mkdir(dir);
  return dir;
}

// The File `file` mounted as `name` in a folder of its own; read in slices
// as the library reads it, never copied.
function mount(M, file, name) {
  watchReads(M);
  const dir = newDir(M, '/in');
  M.FS.mount(M.FS.filesystems.WORKERFS, { blobs: [{ name, data: file }] }, dir);
  return dir;
}

function unmount(M, dir) {
  try {
    M.FS.unmount(dir);
    M.FS.rmdir(dir);
  } catch (error) {
    // Already gone.
  }
}

// Whether the File can be read at all (a folder dropped, a file gone or
// changed since it was chosen cannot); the browser's reason otherwise.
function unreadable(file) {
  try {
    new FileReaderSync().readAsArrayBuffer(file.slice(0, Math.min(file.size, 1)));
    return null;
  } catch (error) {
    if (error && error.name === 'NotFoundError') return 'it is gone, or is a folder';
    if (error && error.name === 'NotReadableError') return 'it changed since it was chosen, or may not be read';
    return 'the browser cannot read it' + (error && error.name ? ' (' + error.name + ')' : '');
  }
}

// A device the library writes a target into, in place: its bytes are
// gathered into a Blob, a piece at a time.
let sinkDevice = null;
const sinks = new Map();
function newSink(M, name) {
  if (sinkDevice === null) {
    sinkDevice = M.FS.makedev(64, 0);
    M.FS.registerDevice(sinkDevice, {
      open(stream) {
        stream.sink = sinks.get(stream.path);
      },
      close() {},
      read() {
        return 0;
      },
      write(stream, buffer, offset, length) {
        const sink = stream.sink;
        sink.parts.push(buffer.slice(offset, offset + length));
        sink.pending += length;
        sink.size += length;
        if (sink.pending >= blobPiece) {
          sink.blobs.push(new Blob(sink.parts));
          sink.parts = [];
          sink.pending = 0;
        }
        return length;
      },
    });
  }
  const dir = newDir(M, '/out');
  const path = dir + '/' + localName(name);
  const sink = { dir, path, name: localName(name), parts: [], blobs: [], pending: 0, size: 0 };
  sinks.set(path, sink);
  M.FS.mkdev(path, 0o666, sinkDevice);
  return sink;
}

// The sink's bytes as one Blob, and its device gone.
function closeSink(M, sink, keep) {
  sinks.delete(sink.path);
  try {
    M.FS.unlink(sink.path);
    M.FS.rmdir(sink.dir);
  } catch (error) {
    // Already gone.
  }
  if (!keep) return null;
  return new Blob(sink.blobs.concat([new Blob(sink.parts)]), { type: 'application/octet-stream' });
}

// The reads of a mounted file: WORKERFS reads each call's bytes from the
// File by itself, which costs the same for 4 KiB as for megabytes; here a
// read takes a window of `readWindow` bytes from the File, from which the
// next reads are served.  And the progress of a call that reads the file:
// how far the library has read it, at most a few times a second.
const readWindow = 16 * 1024 * 1024;
let reading = null;
function watchReads(M) {
  const ops = M.FS.filesystems.WORKERFS.stream_ops;
  if (ops.kalWatched) return;
  ops.read = function (stream, buffer, offset, length, position) {
    const node = stream.node;
    const file = node.contents;
    if (position >= file.size || length === 0) return 0;
    let window = node.kalWindow;
    if (!window || position < window.start || position >= window.end) {
      // A read that goes on where the last window ended takes a large one;
      // a read elsewhere (a file looked at in places) only what it asks for
      // and a little more.
      const onward = !window || position === window.end;
      const end = Math.min(file.size, position + Math.max(length, onward ? readWindow : 65536));
      window = node.kalWindow = {
        start: position, end, bytes: new Uint8Array(new FileReaderSync().readAsArrayBuffer(file.slice(position, end))),
      };
    }
    const got = Math.min(length, window.end - position);
    buffer.set(window.bytes.subarray(position - window.start, position - window.start + got), offset);
    if (reading && node === reading.node) {
      const now = Date.now();
      if (now - reading.last > 150) {
        reading.last = now;
        reading.report(reading.stage, position + got, reading.total);
      }
    }
    return got;
  };
  ops.kalWatched = true;
}

function watching(M, dir, name, stage, total, report, body) {
  const node = M.FS.lookupPath(dir + '/' + name).node;
  reading = { node, stage, total, report, last: Date.now() };
  try {
    return body();
  } finally {
    reading = null;
  }
}

// Call kal_exp or kal_imp with `args` in the folder `dir` (so that its
// messages name the user's file as the user knows it); the library's
// messages of the call.
function callKal(M, name, dir, args, sink) {
  messages.length = 0;
  M.FS.chdir(dir);
  M._kal_web_reseed();
  const rc = M.ccall(name, 'number', args.map(() => 'string'), args);
  M.FS.chdir('/');
  return { rc, message: named(words(messages.join(' ')), sink) };
}

// A message that names the device of a target by the target's own name.
function named(message, sink) {
  return typeof message === 'string' ? message.split(sink.path).join(sink.name) : message;
}

// The key file's path for the library (bytes of UTF-8 as the module's
// strings take them).
function setting(M, name, value) {
  M.ccall('kal_web_setting', null, ['string', 'string'], [name, value]);
}

function closeOpen(M) {
  if (state.open) unmount(M, state.open.dir);
  state.open = null;
}

const handlers = {
  // Use the user's key file (a File), or the built-in key text (null).
  key(M, request) {
    const previous = state.keyFile;
    let path = '';
    let dir = '';
    if (request.file) {
      const why = unreadable(request.file);
      if (why) return { ok: false, error: 'it cannot be read: ' + why };
      const name = localName(request.file.name);
      if (request.file.size <= keyCopyLimit) {
        dir = newDir(M, '/key');
        path = dir + '/' + name;
        M.FS.writeFile(path, new Uint8Array(new FileReaderSync().readAsArrayBuffer(request.file)));
      } else {
        dir = mount(M, request.file, name);
        path = dir + '/' + name;
      }
      M.FS.chdir(dir);
      const check = takeJson(M, M.ccall('kal_web_check_key', 'number', ['string'], [name]));
      M.FS.chdir('/');
      if (!check.ok) {
        dropKey(M, path);
        check.error = words(check.error) + (check.reason ? ': ' + words(check.reason) : '');
        return check;
      }
    }
    if (previous !== '' && previous !== path) dropKey(M, previous);
    state.keyFile = path;
    // The calls of kal.h take it from the environment; which, unset, would
    // also be what a deck without a key file of its own reads.
    setting(M, 'KAL_KEY_FILE', state.keyFile);
    return { ok: true };
  },

  // Read a scrambled file: its summary, its problems and its cards (the
  // first `listLimit` of them).  The previous file is let go first: a file
  // that cannot be read leaves none open.
  open(M, request, progress) {
    closeOpen(M);
    const file = request.file;
    const name = localName(file.name);
    const why = unreadable(file);
    if (why) return { ok: false, readable: false, unreadable: why, problems: ['The file cannot be read: ' + why], cards: [] };
    const dir = mount(M, file, name);
    progress('Reading', 0, 1);
    watchReads(M);
    M.FS.chdir(dir);
    let info;
    try {
      info = watching(M, dir, name, 'Checking', file.size, progress,
        () => takeJson(M, M.ccall('kal_web_scan_open', 'number', ['string', 'string'], [name, state.keyFile])));
    } catch (error) {
      M.FS.chdir('/');
      unmount(M, dir);
      throw error;
    }
    info.problems = (info.problems || [info.error]).map(words);
    // A card deck given as a scrambled file, as the library's plan check finds it.
    if (info.problems.length > 0) {
      const kind = takeJson(M, M.ccall('kal_web_source_check', 'number', ['string', 'string', 'number'],
        [name, state.keyFile, 2]));
      info.looksLikeDeck = kind.status === 2;
    }
    const cards = [];
    const scan = info.scan || 0;
    delete info.scan;
    if (scan !== 0) {
      const total = info.records;
      let done = false;
      try {
        while (!done) {
          const text = M._kal_web_scan_cards(scan, cardSlice, cards.length < listLimit ? 1 : 0);
          if (text === 0) throw new Error('Out of Memory!!!');
          const end = M.HEAPU8.indexOf(0, text);
          const mark = M.HEAPU8[text];
          if (cards.length < listLimit) {
            const slice = latin1(M.HEAPU8.subarray(text + 1, end)).split('\n');
            slice.pop();  // after the last newline
            for (const card of slice) {
              if (cards.length < listLimit) cards.push(card);
            }
          }
          M._kal_web_free(text);
          done = mark !== 0x2b;  // "+"
          progress('Reading cards', Math.min(total, cards.length), total);
        }
      } catch (error) {
        M._kal_web_scan_close(scan);
        M.FS.chdir('/');
        unmount(M, dir);
        throw error;
      }
      const ending = takeJson(M, M._kal_web_scan_end(scan));
      info.problems = info.problems.concat((ending.problems || [ending.error]).map(words));
      Object.assign(info, { cards: ending.cards, projectCards: ending.projectCards, areaCards: ending.areaCards });
    }
    M.FS.chdir('/');
    info.readable = scan !== 0 && info.problems.every((p) => !/^Cannot open file|^Out of Memory/.test(p));
    info.ok = info.problems.length === 0;
    info.count = info.cards || 0;
    info.listed = cards.length;
    info.listLimit = listLimit;
    info.cards = cards;
    if (info.readable) state.open = { dir, name, size: file.size };
    else unmount(M, dir);
    return info;
  },

  // Export the open file to a card file: kal_exp, which reads the file as
  // it comes and writes the target into a Blob as it goes.
  export(M, request, progress) {
    return convert(M, request, progress, ['-std', '-w'][request.scope] || '-std',
      '-' + { 1: 'dav', 2: 'lor', 3: 'zun', 4: 'vek', 5: 'tavrel' }[request.layout], '-ed');
  },

  // A new scrambled file of the open file's zun or vek selection, with fresh
  // key material: kal_exp's "-ee".  Its key text is the one in use, which
  // kal_exp takes from the environment (set by the key request).
  rescramble(M, request, progress) {
    return convert(M, request, progress, '-std', request.layout === 4 ? '-vek' : '-zun', '-ee');
  },

  // Import a card deck into a new scrambled file, with the reference file
  // when one is given; a preview only tells what the import changes.
  import(M, request, progress) {
    const file = request.file;
    const name = localName(file.name);
    const why = unreadable(file);
    if (why) return { ok: false, error: 'it cannot be read: ' + why };
    if (request.reference) {
      const refWhy = unreadable(request.reference);
      if (refWhy) return { ok: false, error: 'the reference file ' + request.reference.name + ' cannot be read: ' + refWhy };
    }
    const dir = mount(M, file, name);
    const refDir = request.reference ? mount(M, request.reference, 'M_X.IND') : '';
    try {
      M.FS.chdir(dir);
      const kind = takeJson(M, M.ccall('kal_web_source_check', 'number', ['string', 'string', 'number'],
        [name, state.keyFile, 1]));
      M.FS.chdir('/');
      if (kind.status === 1) return { ok: false, scrambled: true, reason: words(kind.reason) };
      if (request.preview) {
        if (file.size > lintLimit) return { ok: true, tooLarge: true, lintLimit };
        progress('Looking at the deck', 0, 1);
        M.FS.chdir(dir);
        const result = takeJson(M, M.ccall('kal_web_import', 'number',
          ['string', 'number', 'number', 'string', 'string', 'string'],
          [name, request.layout, request.scope, refDir, state.keyFile, '']));
        M.FS.chdir('/');
        if (!result.ok) result.error = words(result.error);
        return result;
      }
      setting(M, 'KAL_INSTALL_DIR', refDir);
      const sink = newSink(M, request.target);
      watchReads(M);
      let run = { rc: -1, message: '' };
      try {
        run = watching(M, dir, name, 'Importing', file.size, progress, () => callKal(M, 'kal_imp', dir,
          [['-std', '-w', '-p'][request.scope] || '-std', '-' + { 1: 'dav', 2: 'lor', 3: 'zun' }[request.layout], '-de',
            name, sink.path], sink));
      } finally {
        setting(M, 'KAL_INSTALL_DIR', '');
        if (run.rc !== 0) closeSink(M, sink, false);
      }
      const blob = run.rc === 0 ? closeSink(M, sink, true) : null;
      if (run.rc !== 0) return { ok: false, error: run.message || 'The deck cannot be imported.' };
      return { ok: true, blob, size: blob.size, records: Math.max(0, Math.floor((blob.size - 40320) / 320)) };
    } finally {
      M.FS.chdir('/');
      unmount(M, dir);
      if (refDir) unmount(M, refDir);
    }
  },

  // Why a changed card cannot be stored ({} when it can).
  checkCard(M, request) {
    const bytes = Uint8Array.from(request.text, (c) => c.charCodeAt(0));
    const at = M._malloc(bytes.length + 1);
    if (at === 0) return { ok: false, error: 'Out of Memory!!!' };
    M.HEAPU8.set(bytes, at);
    const result = takeJson(M, M._kal_web_card_problem(at, bytes.length));
    M._free(at);
    return result;
  },

  // What changes to the first cards do to the deck as a whole.
  structure(M, request) {
    const before = bytesAt(M, request.before.map((c) => c + '\n').join(''));
    const after = bytesAt(M, request.after.map((c) => c + '\n').join(''));
    try {
      return takeJson(M, M._kal_web_structure(before, after));
    } finally {
      M._free(before);
      M._free(after);
    }
  },

  // The open file with the page's changes: `origins` gives, for each card of
  // the new deck, the record of the file it is (from 0), or -1 for a card
  // whose text is in `texts` (by its position); written keeping the file's
  // key material, unchanged records byte for byte.
  write(M, request, progress) {
    if (!state.open) return { ok: false, error: 'No scrambled file is open.' };
    const open = state.open;
    const sink = newSink(M, request.target);
    M.FS.chdir(open.dir);
    const started = takeJson(M, M.ccall('kal_web_edit_open', 'number', ['string', 'string', 'string'],
      [open.name, state.keyFile, sink.path]));
    M.FS.chdir('/');
    if (!started.ok) {
      closeSink(M, sink, false);
      return { ok: false, error: named(words(started.error), sink) };
    }
    const edit = started.edit;
    const origins = new Int32Array(request.origins);
    let failed = false;
    let last = Date.now();
    try {
      writeCards();
    } catch (error) {
      // Nothing is left behind: the edit abandoned, its device gone.
      M._kal_web_free(M._kal_web_edit_end(edit, 0));
      closeSink(M, sink, false);
      throw error;
    }
    function writeCards() {
    for (let i = 0; i < origins.length && !failed; ++i) {
      if (origins[i] >= 0) {
        failed = M._kal_web_edit_keep(edit, origins[i]) !== 0;
      } else {
        const text = request.texts[i] || '';
        const buffer = M._malloc(text.length + 1);
        if (buffer === 0) throw new Error('Out of Memory!!!');
        for (let c = 0; c < text.length; ++c) M.HEAPU8[buffer + c] = text.charCodeAt(c) & 0xff;
        failed = M._kal_web_edit_card(edit, buffer, text.length) !== 0;
        M._free(buffer);
      }
      if ((i & 0xfff) === 0 && Date.now() - last > 150) {
        last = Date.now();
        progress('Writing', i, origins.length);
      }
    }
    }
    M.FS.chdir(open.dir);
    const result = takeJson(M, M._kal_web_edit_end(edit, 1));
    M.FS.chdir('/');
    const blob = closeSink(M, sink, result.ok);
    if (!result.ok) return { ok: false, error: named(words(result.error), sink) };
    return { ok: true, blob, size: blob.size, records: result.records };
  },

  // For the tests: hold all but `leave` MiB of the module's memory, and give
  // it back; and the module's memory.
  holdMemory(M, request) {
    if (state.held) M._kal_web_test_release_memory(state.held);
    state.held = M._kal_web_test_hold_memory(request.leave);
    return { held: state.held !== 0 };
  },
  releaseMemory(M) {
    if (state.held) M._kal_web_test_release_memory(state.held);
    state.held = 0;
    return {};
  },
  memory(M) {
    return { bytes: M.HEAPU8.length };
  },
  // For the tests: the folders of the module's file system that hold the
  // user's files and the targets.
  folders(M) {
    const list = (dir) => (M.FS.analyzePath(dir).exists ? M.FS.readdir(dir).filter((n) => n !== '.' && n !== '..') : []);
    return { in: list('/in').length, out: list('/out').length, key: list('/key').length };
  },
};

// A text of bytes (one character a byte) in the module's memory, with a NUL.
function bytesAt(M, text) {
  const at = M._malloc(text.length + 1);
  if (at === 0) throw new Error('Out of Memory!!!');
  for (let i = 0; i < text.length; ++i) M.HEAPU8[at + i] = text.charCodeAt(i) & 0xff;
  M.HEAPU8[at + text.length] = 0;
  return at;
}

function dropKey(M, path) {
  const dir = path.slice(0, path.lastIndexOf('/'));
  if (dir.startsWith('/in/')) {
    unmount(M, dir);
    return;
  }
  try {
    M.FS.unlink(path);
    M.FS.rmdir(dir);
  } catch (error) {
    // Already gone.
  }
}

// A conversion of the open file with kal_exp: its flags, the file read as
// it comes, the target gathered into a Blob.
function convert(M, request, progress, scope, layout, direction) {
  if (!state.open) return { ok: false, error: 'No scrambled file is open.' };
  const open = state.open;
  const sink = newSink(M, request.target);
  watchReads(M);
  let run = { rc: -1, message: '' };
  try {
    run = watching(M, open.dir, open.name, 'Converting', open.size, progress,
      () => callKal(M, 'kal_exp', open.dir, [scope, layout, direction, open.name, sink.path], sink));
  } finally {
    if (run.rc !== 0) closeSink(M, sink, false);
  }
  const blob = run.rc === 0 ? closeSink(M, sink, true) : null;
  if (run.rc !== 0) return { ok: false, error: run.message || 'The file cannot be converted.' };
  return { ok: true, blob, size: blob.size };
}

// The read windows of the files still mounted are let go after each call.
function dropWindows(M) {
  for (const node of M.FS.readdir('/in').filter((n) => n !== '.' && n !== '..')
    .flatMap((dir) => M.FS.readdir('/in/' + dir).filter((n) => n !== '.' && n !== '..')
      .map((name) => M.FS.lookupPath('/in/' + dir + '/' + name).node))) {
    delete node.kalWindow;
  }
}

self.onmessage = async (event) => {
  const request = event.data;
  const progress = (stage, done, total) => self.postMessage({ id: request.id, progress: { stage, done, total } });
  let M = null;
  try {
    M = await kalModule;
    M.FS.chdir('/');
    const result = handlers[request.type](M, request, progress);
    self.postMessage({ id: request.id, result });
  } catch (error) {
    self.postMessage({ id: request.id, error: String(error && error.message ? error.message : error) });
  } finally {
    if (M && M.FS.analyzePath('/in').exists) {
      try {
        dropWindows(M);
      } catch (error) {
        // A folder gone meanwhile has no windows.
      }
    }
  }
};
