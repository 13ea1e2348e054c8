// The framework's page global: window.%%PAGE_GLOBAL%% with the command call and the events, over the
// message channel %%CHANNEL%% and the byte channel, the native function the framework's web-process
// extension puts at window.%%BYTE_CHANNEL%% of our own top-level documents. The framework puts in the
// app's names for the tokens before it adds the script to the pages.
//
// Every call carries the call key, which only this script knows (the host puts a new one in each
// time it starts): the host takes a call without it for one from a frame that is not our own page
// (another site in an iframe, a data: frame), which may call nothing.
(function () {
  'use strict';
  if (window.%%PAGE_GLOBAL%%) return;
  var channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers['%%CHANNEL%%'];
  var send = channel && channel.postMessage.bind(channel);
  // Taken away at once: no later script of the page finds it.
  var native = typeof window['%%BYTE_CHANNEL%%'] === 'function' ? window['%%BYTE_CHANNEL%%'] : null;
  if (native) delete window['%%BYTE_CHANNEL%%'];
  var CALL_KEY = '%%CALL_KEY%%';
  var ANSWER_MARK = '%%ANSWER_MARK%%';
  var listeners = Object.create(null);
  var hasOwn = Object.prototype.hasOwnProperty;
  // Byte values of this many or more travel beside the message text, with {"__tq_bytes": i} in the text
  // in their place: through the byte channel, all in one sealed memory file, and answered there; where
  // the page has no byte channel, in base64 in a text message [text, base64 of each array], answered
  // as text messages are. Answers to text messages bring byte arrays in base64.
  //
  // Byte values are a plain array of whole numbers 0..255, or the page's bytes as they are: a
  // Uint8Array, an ArrayBuffer or a Blob (a File). The host gets the same value either way: the bytes
  // apart when there are enough of them, else the plain array in the text. A call with a Blob waits
  // for the Blob to be read (once) before it goes; when it cannot be read, the call rejects with the
  // engine's reason unchanged.
  //
  // Through the byte channel an answer's bytes come as they are (each a Uint8Array with the bytes of
  // the host's memory file), not in base64. Every call goes that way where the page has the byte
  // channel, so the options a caller may give (a download's {framed: true}) change nothing.
  var BYTES_KEY = '%%BYTES_KEY%%';
  var MIN_BYTES = 256;
  // A Blob larger than this is read in pieces of this size side by side: the engine hands a large Blob
  // to the page sooner that way than in one piece. The byte channel takes the pieces as they are.
  var PIECE = 1 << 20;
  var tagOf = Object.prototype.toString;
  // In a message's `read`: the Blob's bytes are in the call's file already.
  var WRITTEN = {};
  function byteCopy(a) {
    var n = a.length;
    var out = new Uint8Array(n);
    for (var i = 0; i < n; i++) {
      var x = a[i];
      // True only for the numbers 0..255 that are whole (and -0, which JSON writes as 0).
      if ((x & 255) !== x) return null;
      out[i] = x;
    }
    return out;
  }
  // The bytes of a Uint8Array or ArrayBuffer (of this frame or another), as a Uint8Array; else null.
  function byteView(v) {
    var tag = tagOf.call(v);
    if (tag === '[object Uint8Array]' && ArrayBuffer.isView(v)) return v;
    if (tag === '[object ArrayBuffer]') return new Uint8Array(v);
    return null;
  }
  function isBlob(v) {
    var tag = tagOf.call(v);
    return (tag === '[object Blob]' || tag === '[object File]') && typeof v.arrayBuffer === 'function';
  }
  // A Blob's bytes as a list of Uint8Arrays, one after the other. Given `put`, each piece goes to
  // put(bytes, offset) as soon as it is read instead, in whatever order the reads end, and the list
  // holds the pieces' lengths.
  function readBlob(blob, put) {
    var size = blob.size;
    if (!(size > PIECE) || typeof blob.slice !== 'function') return Promise.all([pieceOf(blob, 0, put)]);
    var reads = [];
    for (var at = 0; at < size; at += PIECE) reads.push(pieceOf(blob.slice(at, Math.min(size, at + PIECE)), at, put));
    return Promise.all(reads);
  }
  function pieceOf(part, at, put) {
    return part.arrayBuffer().then(function (buffer) {
      var bytes = new Uint8Array(buffer);
      if (!put) return bytes;
      put(bytes, at);
      return bytes.length;
    });
  }
  // A Uint8Array, or the one Uint8Array of a list of pieces.
  function joined(bytes) {
    if (!Array.isArray(bytes)) return bytes;
    if (bytes.length === 1) return bytes[0];
    var n = 0;
    for (var i = 0; i < bytes.length; i++) n += bytes[i].length;
    var out = new Uint8Array(n);
    for (var j = 0, at = 0; j < bytes.length; at += bytes[j].length, j++) out.set(bytes[j], at);
    return out;
  }
  // The page's bytes as the plain array they stand for, for the text.
  function plainBytes(key, value) {
    if (value === null || typeof value !== 'object') return value;
    var view = byteView(value);
    return view ? Array.prototype.slice.call(view) : value;
  }
  function toBase64(bytes) {
    if (typeof bytes.toBase64 === 'function') return bytes.toBase64();
    var parts = [];
    for (var i = 0; i < bytes.length; i += 32768) {
      parts.push(String.fromCharCode.apply(null, bytes.subarray(i, i + 32768)));
    }
    return btoa(parts.join(''));
  }
  function fromBase64(text) {
    if (typeof Uint8Array.fromBase64 === 'function') return Uint8Array.fromBase64(text);
    var raw = atob(text);
    var out = new Uint8Array(raw.length);
    for (var i = 0; i < raw.length; i++) out[i] = raw.charCodeAt(i);
    return out;
  }
  // The call as {text, arrays, blobs, clash}: the arrays are the byte arrays the text has placeholders
  // for, each a Uint8Array or the list of a Blob's pieces. `read` holds the pieces of the Blobs already
  // read (or WRITTEN for one whose bytes are in the call's file already: the Blob itself stands in the
  // arrays then); a Blob not among them is listed in `blobs`, and the message is to be made again once
  // they have been read. Until then the arrays hold the unread Blobs that will go apart in their places,
  // for the call's file to be laid out ahead.
  function message(cmd, args, read) {
    var call = { cmd: String(cmd), args: args === undefined ? {} : args };
    var arrays = [];
    var blobs = [];
    var clash = false;
    function apart(bytes) {
      var placeholder = {};
      placeholder[BYTES_KEY] = arrays.push(bytes) - 1;
      return placeholder;
    }
    function inText(bytes) {
      return bytes.length >= MIN_BYTES ? apart(bytes) : Array.prototype.slice.call(bytes);
    }
    var text = JSON.stringify(call, function (key, value) {
      if (value === null || typeof value !== 'object') return value;
      if (Array.isArray(value)) {
        var bytes = value.length >= MIN_BYTES ? byteCopy(value) : null;
        return bytes ? apart(bytes) : value;
      }
      var view = byteView(value);
      if (view) return inText(view);
      if (isBlob(value)) {
        var got = read && read.get(value);
        if (got === WRITTEN) return apart(value);
        if (got) return got.length > 1 ? apart(got) : inText(got[0]);
        blobs.push(value);
        if (value.size >= MIN_BYTES) apart(value);
        return null;
      }
      if (hasOwn.call(value, BYTES_KEY)) clash = true;
      return value;
    });
    if (blobs.length) return { text: '', arrays: arrays, blobs: blobs, clash: clash };
    // A value of the page's own that looks like a placeholder: then the call goes as plain text.
    if (clash) {
      return {
        text: JSON.stringify(call, function (key, value) {
          return plainBytes(key, isBlob(value) ? joined(read.get(value)) : value);
        }),
        arrays: [],
        blobs: []
      };
    }
    return { text: text, arrays: arrays, blobs: blobs };
  }
  function isPlaceholder(v) {
    return v !== null && typeof v === 'object' && hasOwn.call(v, BYTES_KEY) && Object.keys(v).length === 1;
  }
  // The envelope in `text`, its byte arrays as Uint8Arrays from `array(i)`.
  function parse(text, array) {
    if (!array) return JSON.parse(text);
    return JSON.parse(text, function (key, value) {
      return isPlaceholder(value) ? array(value[BYTES_KEY]) : value;
    });
  }
  // A text answer: the envelope's text, or [the envelope's text, base64 of each byte array] when it
  // brings byte arrays (an envelope is an object, so its text never starts with "[").
  function envelope(reply) {
    if (reply.charAt(0) !== '[') return parse(reply);
    var parts = JSON.parse(reply);
    return parse(parts[0], function (n) { return fromBase64(parts[n + 1]); });
  }
  function value(r) {
    if (hasOwn.call(r, 'e')) throw r.e;
    return r.v;
  }
  function invoke(cmd, args) {
    if (!send) return Promise.reject('command channel unavailable');
    var msg;
    try {
      msg = message(cmd, args);
    } catch (e) {
      return Promise.reject(String(e && e.message || e));
    }
    if (!msg.blobs.length) return dispatch(msg);
    var file = native && !msg.clash ? callFile(msg.arrays) : null;
    if (file) return viaFile(cmd, args, msg, file);
    var blobs = msg.blobs;
    return Promise.all(blobs.map(function (blob) { return readBlob(blob); })).then(function (pieces) {
      var read = new Map();
      for (var i = 0; i < blobs.length; i++) read.set(blobs[i], pieces[i]);
      try {
        msg = message(cmd, args, read);
      } catch (e) {
        throw String(e && e.message || e);
      }
      // Changed while it was read (a Blob put in that was not there before): refused, not guessed at.
      if (msg.blobs.length) throw CHANGED;
      return dispatch(msg);
    }, function (e) {
      // A Blob that cannot be read: the reason as the engine gave it, and nothing is sent.
      throw e;
    });
  }
  var CHANGED = 'the arguments changed while their files were read';
  // Why the engine could not read a Blob, kept apart from the failures of our own.
  function EngineReason(reason) {
    this.reason = reason;
  }
  // The call's one file through the byte channel, laid out for `arrays` (byte arrays and the Blobs that
  // go apart, in the order of their places), when a Blob among them is read in pieces; else null, and
  // the call goes as the native function takes it (a Blob read in one piece has nothing to overlap).
  function callFile(arrays) {
    var pieces = arrays.some(function (a) { return isBlob(a) && a.size > PIECE && typeof a.slice === 'function'; });
    if (typeof native.file !== 'function' || !pieces) return null;
    return native.file(arrays.map(function (a) { return isBlob(a) ? a.size : a.length; })) || null;
  }
  // A call with Blobs going apart: each piece of them is written into the call's file where it goes as
  // soon as it is read, while the engine still reads the others, and the call names the file once all
  // are in. The other byte arrays are written as the call goes. The same refusals as the other way: a
  // Blob that cannot be read rejects with the engine's reason, and arguments that changed while their
  // Blobs were read (a Blob put in, or byte arrays that no longer fit the file's places) are refused;
  // either way nothing is sent and the file is freed.
  function viaFile(cmd, args, first, file) {
    var places = new Map(); // each Blob apart: the offsets of its places in the file
    var at = 0;
    for (var i = 0; i < first.arrays.length; i++) {
      var a = first.arrays[i];
      if (isBlob(a)) (places.get(a) || places.set(a, []).get(a)).push(at);
      at += isBlob(a) ? a.size : a.length;
    }
    var problem = '';
    // give: a piece of a Blob, which nothing else holds, written while the others are read; write:
    // the page's own bytes, written at once.
    function write(offset, bytes, given) {
      var why = given ? file.give(offset, bytes) : file.write(offset, bytes);
      if (why && !problem) problem = String(why);
    }
    var blobs = [];
    for (var j = 0; j < first.blobs.length; j++) if (blobs.indexOf(first.blobs[j]) < 0) blobs.push(first.blobs[j]);
    var reads = blobs.map(function (blob) {
      var bases = places.get(blob);
      var reading = readBlob(blob, bases && function (bytes, offset) {
        for (var k = 0; k < bases.length; k++) write(bases[k] + offset, bytes, true);
      });
      return reading.then(function (got) {
        if (!bases) return got;
        var n = 0;
        for (var k = 0; k < got.length; k++) n += got[k];
        // Not the bytes the file was laid out for: the Blob is not what it was.
        if (n !== blob.size) throw CHANGED;
        return WRITTEN;
      }, function (e) {
        throw new EngineReason(e);
      });
    });
    var ready = Promise.all(reads).then(function (got) {
      var read = new Map();
      for (var i = 0; i < blobs.length; i++) read.set(blobs[i], got[i]);
      var msg = message(cmd, args, read);
      if (msg.blobs.length || msg.arrays.length !== first.arrays.length) throw CHANGED;
      var offset = 0;
      for (var j = 0; j < msg.arrays.length; j++) {
        var a = msg.arrays[j], was = first.arrays[j];
        if (isBlob(was) ? a !== was : isBlob(a) || Array.isArray(a) || a.length !== was.length) throw CHANGED;
        if (!isBlob(a)) write(offset, a);
        offset += isBlob(a) ? a.size : a.length;
      }
      if (problem) throw problem;
      return msg.text;
    });
    return ready.then(function (text) {
      return viaBytes(function (done) { file.send(CALL_KEY + text, done); });
    }, function (e) {
      file.drop();
      if (e instanceof EngineReason) throw e.reason;
      throw typeof e === 'string' ? e : String(e && e.message || e);
    });
  }
  // With the byte channel every call goes through it, byte arrays or none: a text message is read in
  // a script context of the host's own, which the engine makes again for each burst of calls after
  // some idle seconds (a 30 s poll pays for a whole script engine each time); a byte-channel call is
  // read as plain data. Without it calls go as text messages.
  function dispatch(msg) {
    if (native) return viaBytes(function (done) { native(CALL_KEY + msg.text, msg.arrays, done); });
    var text = msg.text;
    if (msg.arrays.length) text = JSON.stringify([text].concat(msg.arrays.map(function (a) { return toBase64(joined(a)); })));
    return send(CALL_KEY + text).then(function (reply) {
      return value(envelope(reply));
    }, function (e) {
      // A late answer comes as the error, behind the mark.
      var text = typeof e === 'string' ? e : e && e.message;
      if (typeof text === 'string' && text.indexOf(ANSWER_MARK) === 0) return value(envelope(text.slice(ANSWER_MARK.length)));
      throw e;
    });
  }
  // The byte channel: call(done) makes the call, and done gets the answer's text and its arrays'
  // buffers, or null and the reason it failed.
  function viaBytes(call) {
    return new Promise(function (resolve, reject) {
      call(function (text, buffers) {
        if (typeof text !== 'string') return reject(String(buffers));
        try {
          // An answer without byte arrays has no placeholders: a member that looks like one is the
          // answer's own, as in a text answer.
          var array = buffers && buffers.length ? function (n) { return buffers[n]; } : null;
          resolve(value(parse(text, array)));
        } catch (e) {
          reject(e);
        }
      });
    });
  }
  function drop(event, entry) {
    var list = listeners[event];
    if (list) listeners[event] = list.filter(function (l) { return l !== entry; });
  }
  function unlisten(event, id) {
    var name = String(event);
    var list = listeners[name];
    if (list) listeners[name] = list.filter(function (l) { return l.id !== id; });
    invoke('plugin:event|unlisten', { event: name, eventId: id }).catch(function () {});
  }
  function listen(event, handler) {
    var name = String(event);
    var entry = { id: 0, fn: handler };
    (listeners[name] = listeners[name] || []).push(entry);
    // The host's grant decides whether this page may listen; events that arrive while it answers
    // are not lost.
    return invoke('plugin:event|listen', { event: name }).then(function (id) {
      entry.id = id;
      return function () { unlisten(name, id); };
    }, function (e) {
      drop(name, entry);
      throw e;
    });
  }
  function emit(event, payload) {
    var list = (listeners[event] || []).slice();
    for (var i = 0; i < list.length; i++) {
      try {
        list[i].fn({ event: event, id: list[i].id, payload: payload });
      } catch (e) {
        setTimeout(function () { throw e; });
      }
    }
  }
  var host = {
    core: { invoke: invoke },
    event: { listen: listen, unlisten: unlisten },
    invoke: invoke,
    listen: listen
  };
  Object.defineProperty(host, '__emit', { value: emit });
  Object.defineProperty(window, '%%PAGE_GLOBAL%%', { value: host, enumerable: false, configurable: false, writable: false });
})();
