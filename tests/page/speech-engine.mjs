// A recording stand-in for the web view's speech synthesis, installed before the page's script. It
// keeps every utterance and cancel in order and reports ends and word boundaries only when a test
// asks for them (window.__speech.end(i), .fail(i), .boundary(i, charIndex, charLength)), so late reports
// of cancelled lines can be played in any order.
export function installSpeechEngine(options) {
  const opts = options || {};
  const voices = (opts.voices || []).map((v) => Object.freeze({ ...v }));
  const log = [];
  const utterances = [];
  let listener = null;
  class Utterance {
    constructor(text) {
      this.text = text;
      this.voice = null;
      this.onend = null;
      this.onerror = null;
      this.onboundary = null;
    }
  }
  const engine = {
    getVoices: () => (engine.loaded ? voices.slice() : []),
    loaded: opts.voicesLoaded !== false,
    addEventListener(type, fn) {
      if (type === 'voiceschanged') listener = fn;
    },
    cancel() {
      log.push({ what: 'cancel' });
    },
    speak(u) {
      if (opts.speakThrows) throw new Error('the engine is busy');
      utterances.push(u);
      log.push({ what: 'speak', text: u.text, voice: u.voice ? u.voice.voiceURI : null, voiceName: u.voice ? u.voice.name : null });
    },
  };
  window.SpeechSynthesisUtterance = Utterance;
  Object.defineProperty(window, 'speechSynthesis', { value: engine, configurable: true });
  window.__speech = {
    log,
    spoken: () => log.filter((e) => e.what === 'speak').map((e) => e.text),
    count: () => utterances.length,
    end: (i) => utterances.at(i).onend && utterances.at(i).onend({}),
    fail: (i) => utterances.at(i).onerror && utterances.at(i).onerror({ error: 'interrupted' }),
    boundary: (i, charIndex, charLength) => utterances.at(i).onboundary && utterances.at(i).onboundary({ charIndex, charLength }),
    loadVoices: () => {
      engine.loaded = true;
      if (listener) listener();
    },
  };
}
