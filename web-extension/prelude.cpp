#include "web-extension/prelude.hpp"

namespace lumenbrook::web_extension {

// The native object offers call(name, jsonText, bytes, headersJson, done,
// copyPiece), where done(ok, value, form) receives JSON text (form 0), the
// value itself (form 1: an ArrayBuffer or a failure message), or a
// Uint8Array whose bytes the page gets as an array of numbers (form 2) or as
// base64 text (form 3), and copyPiece(target, bytes, offset, length) copies
// bytes[offset, offset + length) into the native side's own array target;
// and setEventSink(fn), where fn(name, payloadJson) receives every event the
// host sends to this page.
const char* const PRELUDE_SOURCE = R"JS((function (native) {
  "use strict";
  // Taken before any page script runs, which may replace them.
  const ArrayOf = Array;
  const arrayFill = Array.prototype.fill;
  const toBase64 = Uint8Array.prototype.toBase64;
  const lengthOf = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(Uint8Array.prototype), "length").get;
  const parseJson = JSON.parse;
  const apply = Reflect.apply;
  const typedSet = Uint8Array.prototype.set;
  const typedSubarray = Uint8Array.prototype.subarray;

  // The native side reads every binary body through this, a piece at a time,
  // and never touches the page's buffer itself, which stays free to transfer.
  function copyPiece(target, bytes, offset, length) {
    apply(typedSet, target, [apply(typedSubarray, bytes, [offset, offset + length])]);
  }

  // The same array that JSON.parse gives for the bytes' text. An array made
  // at its full length and filled first keeps one dense block of small
  // integers, which the loop then writes in place: of the ways to build it,
  // the one that touches no more memory than the array itself. The bytes can
  // be a view of the document's read buffer, which later answers reuse: the
  // page's own getters never see them.
  function numbersOf(bytes) {
    const count = lengthOf.call(bytes);
    const numbers = arrayFill.call(new ArrayOf(count), 0);
    for (let i = 0; i < count; i += 1) numbers[i] = bytes[i];
    return numbers;
  }

  function toBytes(args) {
    if (args instanceof ArrayBuffer) return new Uint8Array(args);
    if (ArrayBuffer.isView(args)) return new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
    return null;
  }

  function headerObject(headers) {
    const out = {};
    if (!headers) return out;
    if (typeof Headers !== "undefined" && headers instanceof Headers) {
      headers.forEach((value, name) => { out[name] = String(value); });
    } else {
      for (const name of Object.keys(headers)) out[name] = String(headers[name]);
    }
    return out;
  }

  function invoke(cmd, args = {}, options = {}) {
    return new Promise((resolve, reject) => {
      const bytes = toBytes(args);
      const json = bytes ? "" : JSON.stringify(args === undefined ? {} : args);
      native.call(String(cmd), json === undefined ? "null" : json, bytes,
                  JSON.stringify(headerObject(options && options.headers)),
                  (ok, value, form) => {
        let answer = value;
        if (form === 0) {
          try { answer = parseJson(value); } catch (error) { answer = value; }
        } else if (form === 2) {
          answer = numbersOf(value);
        } else if (form === 3) {
          answer = toBase64.call(value);
        }
        (ok ? resolve : reject)(answer);
      }, copyPiece);
    });
  }

  // Listeners by event name; each listener has an id of its own.
  const listeners = new Map();
  let nextListenerId = 1;

  function removeListener(event, id) {
    const forEvent = listeners.get(event);
    if (forEvent && forEvent.delete(id) && forEvent.size === 0) listeners.delete(event);
  }

  function listen(event, handler) {
    const name = String(event);
    const id = nextListenerId++;
    if (!listeners.has(name)) listeners.set(name, new Map());
    listeners.get(name).set(id, handler);
    const unlisten = () => {
      removeListener(name, id);
      invoke("plugin:event|unlisten", { event: name, eventId: id }).catch(() => {});
    };
    return invoke("plugin:event|listen", { event: name, handler: id }).then(() => unlisten, (error) => {
      removeListener(name, id);
      throw error;
    });
  }

  function once(event, handler) {
    let fired = false;
    const promise = listen(event, (message) => {
      if (fired) return;
      fired = true;
      promise.then((unlisten) => unlisten());
      handler(message);
    });
    return promise;
  }

  function emit(event, payload) {
    return invoke("plugin:event|emit", { event: String(event), payload: payload === undefined ? null : payload });
  }

  function emitTo(target, event, payload) {
    const label = typeof target === "string" ? target : target && target.label;
    return invoke("plugin:event|emit_to", { target: String(label), event: String(event),
                                           payload: payload === undefined ? null : payload });
  }

  native.setEventSink((event, payloadJson) => {
    const forEvent = listeners.get(event);
    if (!forEvent) return;
    let payload = null;
    try { payload = JSON.parse(payloadJson); } catch (error) { return; }
    for (const [id, handler] of Array.from(forEvent)) {
      try {
        handler({ event, id, payload });
      } catch (error) {
        console.error(error);
      }
    }
  });

  const host = Object.freeze({
    core: Object.freeze({ invoke }),
    event: Object.freeze({ listen, once, emit, emitTo }),
  });
  Object.defineProperty(window, "__HOST__", { value: host, writable: false, enumerable: false, configurable: false });
}))JS";

}  // namespace lumenbrook::web_extension
