// The page of the browser build: it loads the program and its data files,
// shows the machine's frames on the canvas at the times the show's clock
// gives them, plays the sound through an AudioWorklet, hands the visitor's
// keys to the machine and lists the show's steps. With ?test in the address
// it runs unpaced, without sound, and leaves the run's trace in
// window.brenthalyResult.
'use strict';

(function () {
  const params = new URLSearchParams(location.search);
  const test = params.has('test');
  // The sound queued ahead of what is heard, in seconds: enough to ride over
  // a busy moment of the browser, little enough to keep the keys direct.
  const kSoundDepth = 0.1;
  // Without sound the machine runs this far ahead of the picture.
  const kFrameLead = 0.02;
  // Frames waiting for their time: the sound's depth is about 6.
  const kMaxQueuedFrames = 120;

  const stage = document.getElementById('stage');
  const screen = document.getElementById('screen');
  const errorLine = document.getElementById('error');
  const statusLine = document.getElementById('status');
  const stepList = document.getElementById('steps');
  const startCover = document.getElementById('start');
  const pauseButton = document.getElementById('pause');

  let failed = false;
  function showError(text) {
    failed = true;
    errorLine.textContent = text;
    errorLine.hidden = false;
    if (test && !window.brenthalyResult) {
      window.brenthalyResult = {exitCode: -1, error: text, trace: [], soundHash: ''};
      document.title = 'brenthaly: done';
    }
  }
  window.addEventListener('error', (event) => showError('brenthaly: ' + (event.message || 'a script error')));
  window.addEventListener('unhandledrejection', (event) => showError('brenthaly: ' + String(event.reason)));

  // --- The show's clock ----------------------------------------------------
  // Virtual seconds now on screen: the sound output's position while sound
  // plays, the browser's clock otherwise (from where the sound left it).
  const clock = {
    paused: false,
    hidden: false,  // paused because the tab went to the background
    baseVirtual: 0,
    baseWall: performance.now(),
    rebase: true,   // the next frame sets the clock to its own time
    last: 0,
  };
  function wallTime() {
    if (clock.paused) return clock.baseVirtual;
    return clock.baseVirtual + (performance.now() - clock.baseWall) / 1000;
  }
  function showTime() {
    const t = sound.live() ? sound.position() : wallTime();
    clock.last = t;
    return t;
  }
  function setWall(t) {
    clock.baseVirtual = t;
    clock.baseWall = performance.now();
  }

  // --- Sound -----------------------------------------------------------------
  const sound = {
    context: null,
    node: null,
    ready: false,
    pending: [],     // blocks that came before the output was ready
    report: null,    // the worklet's last {position, time, received, depth}
    clockSet: false,
    blocks: 0,
    available: typeof AudioContext === 'function' && typeof AudioWorkletNode === 'function',

    // Opens the output; needs a user gesture to start it.
    unlock() {
      if (test || !this.available) return;
      if (this.context) {
        if (this.context.state === 'suspended' && !clock.paused) this.context.resume();
        return;
      }
      this.context = new AudioContext({latencyHint: 'interactive'});
      this.context.addEventListener('statechange', () => this.stateChanged());
      this.context.audioWorklet.addModule('sound-worklet.js').then(() => {
        this.node = new AudioWorkletNode(this.context, 'show-sound', {
          numberOfInputs: 0, numberOfOutputs: 1, outputChannelCount: [2],
          processorOptions: {depth: kSoundDepth},
        });
        this.node.port.onmessage = (event) => { this.report = event.data; };
        this.node.connect(this.context.destination);
        // For the page's status: how loud the output is.
        this.analyser = new AnalyserNode(this.context, {fftSize: 2048});
        this.node.connect(this.analyser);
        this.ready = true;
        for (const block of this.pending) this.post(block);
        this.pending = [];
        this.stateChanged();
      }).catch((e) => showError('brenthaly: the sound output cannot start: ' + e));
    },
    live() {
      return this.ready && this.clockSet && this.report !== null && this.report.position !== null &&
          this.context.state === 'running';
    },
    position() {
      const r = this.report;
      const since = Math.max(0, this.context.currentTime - r.time);
      const latency = this.context.outputLatency || this.context.baseLatency || 0;
      return r.position + since - latency;
    },
    // The output's clock starts from where the page's clock is.
    stateChanged() {
      if (!this.ready) return;
      if (this.context.state === 'running') {
        this.report = null;
        this.clockSet = true;
        this.node.port.postMessage({type: 'clock', position: wallTime()});
      } else {
        this.clockSet = false;
      }
    },
    block(begin, rate, channels, samples) {
      const block = {type: 'block', begin, rate, channels, samples: new Int16Array(samples)};
      ++this.blocks;
      if (this.ready) {
        this.post(block);
      } else if (this.available && !test) {
        this.pending.push(block);
        // Never more than a few seconds wait for an output that does not come.
        while (this.pending.length > 200) this.pending.shift();
      }
    },
    post(block) { this.node.port.postMessage(block, [block.samples.buffer]); },
    flush() {
      this.pending = [];
      if (!this.ready) return;
      this.node.port.postMessage({type: 'flush'});
      this.report = null;
      this.stateChanged();
    },
    // The output's level now, as the RMS of its last 2,048 samples.
    level() {
      if (!this.analyser) return 0;
      const samples = new Float32Array(this.analyser.fftSize);
      this.analyser.getFloatTimeDomainData(samples);
      let sum = 0;
      for (const v of samples) sum += v * v;
      return Math.sqrt(sum / samples.length);
    },
    suspend() { if (this.context) this.context.suspend(); },
    resume() { if (this.context) this.context.resume(); },
  };

  // --- Pictures ----------------------------------------------------------------
  // Frames wait here until the clock reaches the end of their scan.
  const queue = [];
  let queuedImage = null;
  let shown = null;  // {number, end, image}
  let drawn = null;  // the image on the canvas, and at which size
  const frameCanvas = document.createElement('canvas');

  function addFrame(number, begin, end, width, height, rgba) {
    if (rgba) {
      queuedImage = new ImageData(new Uint8ClampedArray(rgba), width, height);
    }
    if (clock.rebase) {
      clock.rebase = false;
      setWall(begin);
      sound.stateChanged();
    }
    queue.push({number, end, image: queuedImage});
    // A page that is not drawn (no animation frames) keeps only the latest.
    while (queue.length > kMaxQueuedFrames) queue.shift();
  }

  // The largest 4:3 box centred in w x h, in whole pixels.
  function letterbox(w, h) {
    const box = {x: 0, y: 0, w, h};
    if (w * 3 > h * 4) box.w = Math.floor(h * 4 / 3); else box.h = Math.floor(w * 3 / 4);
    box.x = Math.floor((w - box.w) / 2);
    box.y = Math.floor((h - box.h) / 2);
    return box;
  }

  // Nearest-neighbour to the largest whole multiple of the frame that fits
  // the 4:3 box, then smooth to the box: square-edged pixels at any size.
  // When the box is a whole multiple itself, the canvas holds the frame at
  // its own size and the browser scales it without smoothing; otherwise the
  // canvas holds the whole multiple and the browser smooths it to the box.
  function draw(image) {
    const ratio = window.devicePixelRatio || 1;
    const box = letterbox(Math.round(stage.clientWidth * ratio), Math.round(stage.clientHeight * ratio));
    if (box.w <= 0 || box.h <= 0) return;
    const key = `${box.w}x${box.h}`;
    if (drawn && drawn.image === image && drawn.key === key) return;
    const kx = Math.max(1, Math.floor(box.w / image.width));
    const ky = Math.max(1, Math.floor(box.h / image.height));
    const whole = box.w === image.width * kx && box.h === image.height * ky;
    const width = whole ? image.width : image.width * kx;
    const height = whole ? image.height : image.height * ky;
    if (screen.width !== width || screen.height !== height) {
      screen.width = width;
      screen.height = height;
    }
    const layout = `${key} ${box.x},${box.y} ${whole}`;
    if (!drawn || drawn.layout !== layout) {
      const style = screen.style;
      style.imageRendering = whole ? 'pixelated' : 'auto';
      style.left = `${box.x / ratio}px`;
      style.top = `${box.y / ratio}px`;
      style.width = `${box.w / ratio}px`;
      style.height = `${box.h / ratio}px`;
    }
    const out = screen.getContext('2d');
    if (whole) {
      out.putImageData(image, 0, 0);
    } else {
      if (frameCanvas.width !== image.width || frameCanvas.height !== image.height) {
        frameCanvas.width = image.width;
        frameCanvas.height = image.height;
      }
      frameCanvas.getContext('2d').putImageData(image, 0, 0);
      out.imageSmoothingEnabled = false;
      out.drawImage(frameCanvas, 0, 0, width, height);
    }
    drawn = {image, key, layout};
  }

  // --- Steps -----------------------------------------------------------------
  let steps = [];           // the whole show's, from the unseen run
  const stepMarks = [];     // steps of the running show, until their time comes
  let currentStep = null;
  let stepItems = new Map();
  function stepName(step) { return step.n > 1 ? `${step.step}#${step.n}` : step.step; }
  function timeText(t) {
    const m = Math.floor(t / 60);
    const s = t - m * 60;
    return `${m}:${s < 10 ? '0' : ''}${s.toFixed(1)}`;
  }
  function listSteps(list) {
    steps = list;
    stepList.textContent = '';
    stepItems = new Map();
    for (const step of list) {
      const item = document.createElement('li');
      const name = document.createElement('span');
      name.textContent = stepName(step);
      const time = document.createElement('span');
      time.className = 'time';
      time.textContent = timeText(step.t);
      item.append(name, time);
      item.dataset.step = `${step.step}#${step.n}`;
      item.addEventListener('click', () => seek(item.dataset.step));
      stepList.append(item);
      stepItems.set(item.dataset.step, item);
    }
    markStep();
  }
  function markStep() {
    for (const item of stepList.querySelectorAll('li.current')) item.classList.remove('current');
    if (currentStep && stepItems.has(currentStep)) stepItems.get(currentStep).classList.add('current');
  }

  // --- State for the visitor and for test drivers ---------------------------------
  const state = {
    phase: 'loading',  // loading, question, playing, seeking, ended
    seekTarget: '',
    seekFrame: null,   // {number, hash} of the first frame after a restart
    seeks: 0,
    finished: null,
    lastLine: '',
    visited: [],       // the steps shown since the last restart
  };
  window.brenthalyStatus = () => ({
    phase: state.phase,
    paused: clock.paused,
    step: currentStep,
    frame: shown ? shown.number : -1,
    time: clock.last,
    seeks: state.seeks,
    seekFrame: state.seekFrame,
    steps: steps.map(stepName),
    stepTimes: steps.map((s) => s.t),
    soundBlocksSent: sound.blocks,
    soundBlocksPlayed: sound.report ? sound.report.received : 0,
    soundLive: sound.live(),
    soundDepth: sound.report ? sound.report.depth : 0,
    soundLevel: sound.level(),
    soundRate: sound.context ? sound.context.sampleRate : 0,
    finished: state.finished,
    visited: state.visited,
  });
  function updateStatus() {
    let text;
    if (failed) return;
    if (state.phase === 'loading') text = 'Loading…';
    else if (state.phase === 'seeking') text = `Going to ${state.seekTarget}…`;
    else if (state.phase === 'ended') text = 'The show has ended.';
    else if (clock.paused) text = 'Paused (Alt+Pause goes on)';
    else text = `${timeText(Math.max(0, clock.last))}${currentStep ? ' · ' + currentStep.replace(/#1$/, '') : ''}`;
    if (statusLine.textContent !== text) statusLine.textContent = text;
  }

  // --- Pausing, seeking, fullscreen, screenshots ----------------------------------
  const pauseAtStart = params.has('paused');
  function setPaused(paused) {
    if (paused === clock.paused) return;
    if (paused) {
      setWall(showTime());
      clock.paused = true;
      sound.suspend();
    } else {
      clock.paused = false;
      setWall(clock.baseVirtual);
      sound.resume();
    }
    pauseButton.textContent = paused ? 'Go on' : 'Pause';
    updateStatus();
  }
  let seekRequest = null;
  function seek(target) {
    if (state.phase === 'loading' || state.phase === 'ended' || state.phase === 'question' || test) return;
    seekRequest = target;
    state.seekTarget = target.replace(/#1$/, '');
    state.phase = 'seeking';
    updateStatus();
  }
  function toggleFullscreen() {
    if (document.fullscreenElement) document.exitFullscreen();
    else if (stage.requestFullscreen) stage.requestFullscreen().catch(() => {});
  }
  function screenshot() {
    if (!shown || !shown.image) return;
    const canvas = document.createElement('canvas');
    canvas.width = shown.image.width;
    canvas.height = shown.image.height;
    canvas.getContext('2d').putImageData(shown.image, 0, 0);
    const number = String(shown.number).padStart(6, '0');
    canvas.toBlob((blob) => {
      if (!blob) return;
      const link = document.createElement('a');
      link.href = URL.createObjectURL(blob);
      link.download = `brenthaly-${number}.png`;
      link.click();
      setTimeout(() => URL.revokeObjectURL(link.href), 10000);
    }, 'image/png');
  }
  pauseButton.addEventListener('click', () => { sound.unlock(); setPaused(!clock.paused); });
  document.getElementById('fullscreen').addEventListener('click', toggleFullscreen);
  for (const button of document.querySelectorAll('#controls button')) {
    button.addEventListener('mousedown', (event) => event.preventDefault());  // keys stay the show's
  }
  // A tab in the background gets few timer turns: the show pauses there, and
  // goes on when the tab is seen again.
  document.addEventListener('visibilitychange', () => {
    if (test) return;
    if (document.hidden && !clock.paused) {
      clock.hidden = true;
      setPaused(true);
    } else if (!document.hidden && clock.hidden) {
      clock.hidden = false;
      setPaused(false);
    }
  });

  // --- Keys ---------------------------------------------------------------------------
  // KeyboardEvent.code to the key's USB usage, which is SDL's scan code.
  const kUsage = {
    Escape: 41, Digit1: 30, Digit2: 31, Digit3: 32, Digit4: 33, Digit5: 34, Digit6: 35, Digit7: 36, Digit8: 37,
    Digit9: 38, Digit0: 39, Minus: 45, Equal: 46, Backspace: 42, Tab: 43,
    KeyQ: 20, KeyW: 26, KeyE: 8, KeyR: 21, KeyT: 23, KeyY: 28, KeyU: 24, KeyI: 12, KeyO: 18, KeyP: 19,
    BracketLeft: 47, BracketRight: 48, Enter: 40,
    KeyA: 4, KeyS: 22, KeyD: 7, KeyF: 9, KeyG: 10, KeyH: 11, KeyJ: 13, KeyK: 14, KeyL: 15,
    Semicolon: 51, Quote: 52, Backquote: 53, Backslash: 49,
    KeyZ: 29, KeyX: 27, KeyC: 6, KeyV: 25, KeyB: 5, KeyN: 17, KeyM: 16, Comma: 54, Period: 55, Slash: 56,
    Space: 44, F1: 58, F2: 59, F3: 60, F4: 61, F5: 62, F6: 63, F7: 64, F8: 65, F9: 66, F10: 67, F11: 68, F12: 69,
    Home: 74, ArrowUp: 82, PageUp: 75, ArrowLeft: 80, ArrowRight: 79, End: 77, ArrowDown: 81, PageDown: 78,
    Insert: 73, Delete: 76,
    NumpadDivide: 84, NumpadMultiply: 85, NumpadSubtract: 86, NumpadAdd: 87, NumpadEnter: 88,
    Numpad1: 89, Numpad2: 90, Numpad3: 91, Numpad4: 92, Numpad5: 93, Numpad6: 94, Numpad7: 95, Numpad8: 96,
    Numpad9: 97, Numpad0: 98, NumpadDecimal: 99,
  };
  const kModShift = 0x0001, kModCtrl = 0x0040, kModAlt = 0x0100, kModNum = 0x1000, kModCaps = 0x2000;
  const keys = [];
  window.addEventListener('keydown', (event) => {
    const code = event.code;
    // The page's own keys never reach the show.
    if ((event.altKey && (code === 'Enter' || code === 'NumpadEnter')) || code === 'F11') {
      event.preventDefault();
      if (!event.repeat) toggleFullscreen();
      return;
    }
    if (code === 'Pause') {
      event.preventDefault();
      if (!event.repeat) { sound.unlock(); setPaused(!clock.paused); }
      return;
    }
    if (event.ctrlKey && code === 'F5') {
      event.preventDefault();
      if (!event.repeat) screenshot();
      return;
    }
    // The browser's own shortcuts stay the browser's.
    if (event.ctrlKey || event.metaKey) return;
    const usage = kUsage[code];
    if (usage === undefined) return;
    event.preventDefault();
    sound.unlock();
    if (clock.paused || state.phase === 'seeking' || state.phase === 'loading') return;
    let mod = 0;
    if (event.shiftKey) mod |= kModShift;
    if (event.altKey) mod |= kModAlt;
    if (event.getModifierState && event.getModifierState('NumLock')) mod |= kModNum;
    if (event.getModifierState && event.getModifierState('CapsLock')) mod |= kModCaps;
    keys.push(usage << 16 | mod);
  });
  window.addEventListener('pointerdown', () => sound.unlock());

  // --- The display loop -----------------------------------------------------------------
  function tick() {
    const t = showTime();
    let next = null;
    while (queue.length > 0 && queue[0].end <= t) next = queue.shift();
    if (next) {
      shown = next;
      if (pauseAtStart && !state.pausedOnce) {
        state.pausedOnce = true;
        setPaused(true);
      }
    }
    while (stepMarks.length > 0 && stepMarks[0].t <= t) {
      const mark = stepMarks.shift();
      currentStep = `${mark.name}#${mark.n}`;
      state.visited.push({step: currentStep, t: mark.t});
      markStep();
    }
    if (shown && shown.image) draw(shown.image);
    updateStatus();
    requestAnimationFrame(tick);
  }
  window.addEventListener('resize', () => { if (shown && shown.image) draw(shown.image); });

  // --- What the program calls ------------------------------------------------------------
  const page = {
    string(what, name) {
      if (what === 'setting') return params.has(name) ? params.get(name) : null;
      if (what === 'seek') {
        const target = seekRequest;
        seekRequest = null;
        return target;
      }
      return null;
    },
    hasSound() { return sound.available; },
    nextKey() { return keys.length > 0 ? keys.shift() : -1; },
    waitMs(frameEnd) {
      if (clock.paused) return 50;
      const lead = sound.live() ? kSoundDepth : kFrameLead;
      return (frameEnd - showTime() - lead) * 1000;
    },
    frame(number, begin, end, width, height, rgba) {
      if (state.phase === 'loading' || state.phase === 'seeking') state.phase = 'playing';
      addFrame(number, begin, end, width, height, rgba);
    },
    sound(begin, rate, channels, samples) { sound.block(begin, rate, channels, samples); },
    step(name, n, t) {
      if (name === 'AskCpuClassAndStartMusic' && !params.has('answer')) state.phase = 'question';
      stepMarks.push({name, n, t});
    },
    seeking(target) {
      state.phase = 'seeking';
      state.seekTarget = target.replace(/#1$/, '');
      ++state.seeks;
      queue.length = 0;
      stepMarks.length = 0;
      state.visited = [];
      clock.rebase = true;
      sound.flush();
    },
    seekFrame(number, hash) { state.seekFrame = {number, hash}; },
    stepList(list) { listSteps(list); },
    finished(code, message) {
      state.phase = 'ended';
      state.finished = {exitCode: code, message};
      if (code !== 0) showError(message || state.lastLine || `brenthaly: the show ended with exit code ${code}`);
      updateStatus();
    },
    testResult(code, message, trace, soundHash, virtualSeconds, wallSeconds, frames) {
      const lines = trace.split('\n');
      if (lines.length > 0 && lines[lines.length - 1] === '') lines.pop();
      window.brenthalyResult = {
        exitCode: code,
        error: message,
        trace: lines,
        soundHash,
        bench: {virtualSeconds, wallSeconds, ratio: wallSeconds > 0 ? virtualSeconds / wallSeconds : 0, frames},
        engine: window.brenthalyEngine.name,
      };
      if (code !== 0) showError(message || state.lastLine || `brenthaly: the show ended with exit code ${code}`);
      document.title = 'brenthaly: done';
    },
  };

  // --- Start ---------------------------------------------------------------------------------
  function words() {
    const list = [];
    for (const name of ['frames', 'keys', 'from', 'until']) {
      if (params.has(name)) list.push(`--${name}=${params.get(name)}`);
    }
    if (params.has('bench')) list.push('--bench');
    // The show's own command-line parameters, blank-separated: the sound
    // kit takes its options from the second on.
    if (params.has('parameters')) list.push('--', ...params.get('parameters').split(' ').filter((w) => w !== ''));
    return list;
  }

  async function loadData() {
    const response = await fetch('data/files.json');
    if (!response.ok) throw new Error(`cannot load data/files.json (${response.status})`);
    const names = await response.json();
    return Promise.all(names.map(async (name) => {
      const file = await fetch(`data/${name}`);
      if (!file.ok) throw new Error(`cannot load the data file data/${name} (${file.status})`);
      return {name, bytes: new Uint8Array(await file.arrayBuffer())};
    }));
  }

  function start() {
    if (typeof WebAssembly !== 'object') {
      showError('brenthaly: this browser cannot run WebAssembly, which the show needs');
      return;
    }
    if (!test && !sound.available) {
      showError('brenthaly: this browser has no Web Audio with AudioWorklet, which the show needs for its music');
      return;
    }
    const data = loadData();
    data.catch(() => {});
    let started = null;
    const ready = new Promise((resolve) => { started = resolve; });
    window.Module = {
      page,
      noInitialRun: true,
      print: (line) => { state.lastLine = line; console.log(line); },
      printErr: (line) => { state.lastLine = line; console.warn(line); },
      onRuntimeInitialized: () => started(),
      onAbort: (what) => showError(`brenthaly: the program stopped (${what})`),
    };
    const script = document.createElement('script');
    script.src = window.brenthalyEngine.script;  // engine.js
    script.onerror = () => showError('brenthaly: cannot load brenthaly.js');
    document.body.append(script);

    const needsClick = !test && !params.has('study') && params.has('answer');  // a study opens on its frame
    const clicked = new Promise((resolve) => {
      if (!needsClick) { resolve(); return; }
      startCover.hidden = false;
      document.getElementById('start-button').addEventListener('click', () => {
        startCover.hidden = true;
        sound.unlock();
        resolve();
      }, {once: true});
    });

    Promise.all([ready, data, clicked]).then(([, files]) => {
      const FS = window.Module.FS;
      FS.mkdir('/data');
      FS.mkdir('/run');
      for (const file of files) FS.writeFile(`/data/${file.name}`, file.bytes);
      clock.rebase = true;
      if (!test) requestAnimationFrame(tick);
      window.Module.callMain(words());
    }).catch((e) => showError('brenthaly: ' + (e && e.message ? e.message : String(e))));
  }

  start();
})();
