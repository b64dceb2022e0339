// The page's worker: it owns the kal module (loaded from the same script,
// see bundle.js) and runs every conversion, so that a large file never
// holds up the page.  Files live only in the module's in-memory file
// system, for as long as a call needs them; the open scrambled file with
// its deck and the user's key file stay until replaced.
//
// Requests are {id, type, ...}; every one is answered {id, result} or
// {id, error}, with {id, progress: {stage, done, total}} before that for
// the long ones.
'use strict';

// What the library's message handler writes (to standard error) during a
// call of kal.h; the worker collects it around each such call.
const messages = [];
const kalModule = createKalModule({ printErr: (line) => messages.push(line) });
const work = '/work';
// The results, apart from the user's files, whose names could be any.
const results = '/results';
const referenceDir = '/ref';
// The worker's state: the deck open in the page, the user's key file ("" for
// the built-in key text) and the open file's path.
const state = { deck: 0, keyFile: '', source: '' };
// Cards are handed to the page in slices of this many, each a progress step.
const cardSlice = 5000;

// The text at `pointer` (a NUL-terminated result of kal_web_*), released.
function take(M, pointer) {
  if (pointer === 0) return null;
  const text = M.UTF8ToString(pointer);
  M._kal_web_free(pointer);
  return text;
}

// A JSON result of kal_web_*; null (no memory even for the result) is the
// library's out-of-memory failure.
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

// The folders of the in-memory file system; the work folder, which holds
// the user's file of the call, is the current one, so that the library's
// messages name that file as the user knows it.
function setUp(M) {
  for (const dir of [work, results, referenceDir, '/key']) {
    if (!M.FS.analyzePath(dir).exists) M.FS.mkdir(dir);
  }
  M.FS.chdir(work);
}

function removeFile(M, path) {
  if (M.FS.analyzePath(path).exists) M.FS.unlink(path);
}

// Read and remove the file a conversion wrote.
function takeFile(M, path) {
  const bytes = M.FS.readFile(path);
  M.FS.unlink(path);
  return bytes;
}

// A file name of the user's as a name in the work folder: only its last
// component, and never one of the folder's own entries.
function localName(name) {
  const base = String(name || 'file').split(/[\\/]/).pop();
  return base === '' || base === '.' || base === '..' ? 'file' : base;
}

const handlers = {
  // Use the user's key file (bytes), or the built-in key text (null).
  key(M, request) {
    const previous = state.keyFile;
    const path = request.bytes ? '/key/' + localName(request.name) : '';
    if (path !== '') {
      M.FS.writeFile(path, new Uint8Array(request.bytes));
      const check = takeJson(M, M.ccall('kal_web_check_key', 'number', ['string'], [path]));
      if (!check.ok) {
        removeFile(M, path);
        return check;
      }
    }
    if (previous !== '' && previous !== path) removeFile(M, previous);
    state.keyFile = path;
    // The calls of kal.h take it from the environment; which, unset, would
    // also be what a deck without a key file of its own reads.
    M.ccall('kal_web_set_key_file', null, ['string'], [state.keyFile]);
    return { ok: true };
  },

  // Read a scrambled file: its summary, its problems and all its cards.
  open(M, request, progress) {
    if (state.deck !== 0) {
      M._kal_web_close(state.deck);
      state.deck = 0;
    }
    if (state.source !== '') removeFile(M, state.source);
    state.source = '';
    const name = localName(request.name);
    const path = work + '/' + name;
    progress('Decoding', 0, 1);
    M.FS.writeFile(path, new Uint8Array(request.bytes));
    let info;
    try {
      info = takeJson(M, M.ccall('kal_web_open', 'number', ['string', 'string'], [name, state.keyFile]));
    } catch (error) {
      removeFile(M, path);
      throw error;
    }
    // The file stays while it is open, for the re-scrambled files.
    state.source = path;
    if (!info.problems) info.problems = [info.error];  // not even the result could be had
    state.deck = info.deck || 0;
    const total = info.cards || 0;
    const cards = [];
    for (let first = 0; state.deck !== 0 && first < total; first += cardSlice) {
      const text = M._kal_web_cards(state.deck, first, cardSlice);
      if (text === 0) throw new Error('Out of Memory!!!');
      const end = text + M.HEAPU8.subarray(text).indexOf(0);
      const slice = latin1(M.HEAPU8.subarray(text, end)).split('\n');
      M._kal_web_free(text);
      slice.pop();  // after the last newline
      for (const card of slice) cards.push(card);
      progress('Listing cards', Math.min(first + cardSlice, total), total);
    }
    info.readable = state.deck !== 0;
    delete info.deck;
    info.name = request.name;
    info.cards = cards;
    return info;
  },

  // Export the open deck to a card file.
  export(M, request) {
    const target = results + '/' + localName(request.target);
    const result = takeJson(M, M.ccall('kal_web_export', 'number', ['number', 'number', 'number', 'string'],
      [state.deck, request.layout, request.scope, target]));
    if (!result.ok) {
      removeFile(M, target);
      return result;
    }
    const bytes = takeFile(M, target);
    return { ok: true, bytes: bytes.buffer, transfer: [bytes.buffer] };
  },

  // A new scrambled file of the open file's zun or vek selection, with fresh
  // key material: kal_exp's "-ee".  Its key text is the one in use, which
  // kal_exp takes from the environment (set by the key request).
  rescramble(M, request) {
    const target = results + '/' + localName(request.target);
    const layout = request.layout === 4 ? '-vek' : '-zun';
    messages.length = 0;
    const rc = M.ccall('kal_exp', 'number', ['string', 'string', 'string', 'string', 'string'],
      ['-std', layout, '-ee', localName(state.source.slice(work.length + 1)), target]);
    if (rc !== 0) {
      removeFile(M, target);
      return { ok: false, error: messages.join(' ') || 'The file cannot be re-scrambled.' };
    }
    const bytes = takeFile(M, target);
    return { ok: true, bytes: bytes.buffer, transfer: [bytes.buffer] };
  },

  // Import a card deck into a new scrambled file, with the reference file
  // when one is given; a preview only tells what the import changes.
  import(M, request, progress) {
    const name = localName(request.name);
    const target = results + '/' + localName(request.target);
    progress('Importing', 0, 1);
    M.FS.writeFile(work + '/' + name, new Uint8Array(request.bytes));
    removeFile(M, referenceDir + '/M_X.IND');
    if (request.reference) M.FS.writeFile(referenceDir + '/M_X.IND', new Uint8Array(request.reference));
    let result;
    try {
      result = takeJson(M, M.ccall('kal_web_import', 'number',
        ['string', 'number', 'number', 'string', 'string', 'string'],
        [name, request.layout, request.scope, request.reference ? referenceDir : '', state.keyFile, target]));
    } finally {
      removeFile(M, work + '/' + name);
      removeFile(M, referenceDir + '/M_X.IND');
    }
    if (!result.ok || request.preview) {
      removeFile(M, target);
      return result;
    }
    const bytes = takeFile(M, target);
    result.bytes = bytes.buffer;
    result.transfer = [bytes.buffer];
    return result;
  },

  // For the tests: hold all but `leave` MiB of the module's memory, and give
  // it back.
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
};

self.onmessage = async (event) => {
  const request = event.data;
  const progress = (stage, done, total) => self.postMessage({ id: request.id, progress: { stage, done, total } });
  try {
    const M = await kalModule;
    setUp(M);
    const result = handlers[request.type](M, request, progress);
    const transfer = result.transfer || [];
    delete result.transfer;
    self.postMessage({ id: request.id, result }, transfer);
  } catch (error) {
    self.postMessage({ id: request.id, error: String(error && error.message ? error.message : error) });
  }
};
