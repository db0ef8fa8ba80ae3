// The page of the browser build: a player for the show. It loads the
// program and its data (one file), draws the load's progress on the canvas,
// shows a title card, and then the machine's frames at the times the show's
// clock gives them, with the sound through an AudioWorklet. The keyboard is
// the player's (the program hands the page the one key table); the show gets
// the keys typed at its question, the Skip action's key, and every key while
// "keys to the show" is on. Where the player is (chapter, time, title,
// address) comes from the frame on screen against the show's step table.
// Nothing is drawn or polled while nothing moves. With ?test in the address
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
  // Frames waiting for their time (the sound's depth is about 7), and the
  // pictures they are kept in, reused round and round.
  const kMaxQueuedFrames = 40;
  const kPictures = kMaxQueuedFrames + 2;
  // The control bar hides after this long without a pointer movement.
  const kIdleMs = 2500;
  // The step that asks the question, as the program names it at start.
  let askStep = null;

  const $ = (id) => document.getElementById(id);
  // What only a test run reads from the address.
  const testSetting = (name) => (test && params.has(name) ? params.get(name) : null);
  const stage = $('stage');
  const screen = $('screen');
  const titleCard = $('title-card');
  const startButton = $('start-button');
  const questionCard = $('question');
  const endCard = $('end-card');
  const messageLine = $('message');
  const errorLine = $('error');
  const focusHint = $('focus-hint');
  const keysModeNote = $('keys-mode-note');
  const live = $('live');
  const errorCard = $('error-card');
  const controls = $('controls');
  const playButton = $('play');
  const progress = $('progress');
  const progressFill = $('progress-fill');
  const progressMarks = $('progress-marks');
  const progressTip = $('progress-tip');
  const timeLine = $('time');
  const chapterNow = $('chapter-now');
  const chapterList = $('chapters');
  const muteButton = $('mute');
  const volumeSlider = $('volume');
  const loopButton = $('loop');

  // Long tasks on the main thread, for the tests and anyone measuring.
  window.brenthalyLongTasks = [];
  if (typeof PerformanceObserver === 'function' &&
      (PerformanceObserver.supportedEntryTypes || []).includes('longtask')) {
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) {
        window.brenthalyLongTasks.push({start: entry.startTime, duration: entry.duration});
      }
    }).observe({type: 'longtask', buffered: true});
  }

  // --- State for the visitor and for test drivers ---------------------------
  const state = {
    phase: 'loading',  // loading, title, question, seeking, playing, ended, error
    seekTarget: '',
    seekFrame: null,   // {number, hash} of the first frame after a restart
    seeks: 0,
    finished: null,
    lastLine: '',
    visited: [],       // the steps shown since the last restart
    startedAt: null,   // performance.now() of the Start click
    firstFrameAt: null,
    seekAt: null,      // of the last seek request, and of its first frame
    seekShownAt: null,
    answer: params.has('answer') ? params.get('answer') : null,
    ending: false,     // the show has ended; its last frames are still shown
    seekTime: null,    // while a seek goes: the time it goes to
    notice: '',
  };

  function setPhase(phase) {
    if (state.phase === 'error') return;
    const was = state.phase;
    state.phase = phase;
    titleCard.hidden = phase !== 'title' && phase !== 'loading';
    stage.classList.toggle('before', phase === 'title' || phase === 'loading');
    questionCard.hidden = phase !== 'question' || test;
    endCard.hidden = phase !== 'ended';
    if (phase === 'question' && was !== 'question') announce(questionText());
    if (phase !== 'ended') state.ending = false;
    if (phase === 'ended') {
      // The clock stops at the show's length, the sound output with it.
      setWall(show.known ? show.length : clock.last);
      clock.last = clock.baseVirtual;
      sound.suspend();
      showControls();
      announce('The show has ended.');
    } else if (was === 'ended' && !clock.paused) {
      sound.resume();
    }
    updateMessage();
    updateFocusHint();
    updatePlayButton();
    updatePosition();
    updateMediaSession();
    wakeLoop();
  }

  // The show's words and the ways on: ask again (the show from its start,
  // its question first) and, embedded, the page on its own.
  function showError(text) {
    if (state.phase === 'error') return;
    state.phase = 'error';
    titleCard.hidden = true;
    stage.classList.add('before');
    questionCard.hidden = true;
    endCard.hidden = true;
    messageLine.hidden = true;
    focusHint.hidden = true;
    errorLine.textContent = text;
    errorCard.hidden = false;
    sound.suspend();
    if (!shown) drawLoading(null, '');
    document.title = test ? document.title : 'BrEnthaLy · stopped';
    announce(`The show stopped: ${text}`);
    if (!test) $('ask-again').focus({preventScroll: true});
    if (test && !window.brenthalyResult) {
      window.brenthalyResult = {exitCode: -1, error: text, trace: [], soundHash: ''};
      document.title = 'brenthaly: done';
    }
  }
  // Ask again: the show from its start, its question first, in this page
  // (the program waits for it after an error). Where the program cannot go
  // on (the page itself failed), the page anew at the show's start.
  let askAgainWaits = false;   // the program waits for the press
  let askAgainPressed = false;
  $('ask-again').addEventListener('click', () => {
    const url = new URL(location.href);
    const keep = new URLSearchParams();
    if (params.has('until')) keep.set('until', params.get('until'));
    if (params.has('parameters')) keep.set('parameters', params.get('parameters'));
    url.search = keep.toString();
    if (!askAgainWaits) {
      location.assign(url.toString());
      return;
    }
    // Neither the answer that stopped the show nor a moment to go to.
    history.replaceState(null, '', url.toString());
    askAgainWaits = false;
    askAgainPressed = true;
    startPressed = true;
    state.startedAt = performance.now();
    state.answer = null;
    state.finished = null;
    state.seekTime = null;
    state.seekPending = false;
    state.visited = [];
    queue.length = 0;
    stepMarks.length = 0;
    keys.length = 0;
    clock.rebase = true;
    clock.paused = false;
    sound.flush();
    sound.unlock();
    errorCard.hidden = true;
    state.phase = 'playing';
    setPhase('playing');
    screen.focus({preventScroll: true});
    showControls();
    wakeProgram();
  });

  // The live region: what a screen reader says (the question, errors,
  // notices), each text once.
  function announce(text) {
    if (test) return;
    live.textContent = '';
    setTimeout(() => { live.textContent = text; }, 50);
  }
  function questionText() {
    return 'The show asks whether this PC is a 486 or a 386: type 1 (a 486) or 0 (a 386) and Enter, ' +
        'or press one of the two buttons. A 486 runs the effects longer.';
  }
  window.addEventListener('error', (event) => showError('brenthaly: ' + (event.message || 'a script error')));
  window.addEventListener('unhandledrejection', (event) => showError('brenthaly: ' + String(event.reason)));

  // --- The show's clock ------------------------------------------------------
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
    if (clock.paused || state.phase === 'ended') return clock.baseVirtual;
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

  // --- Sound -------------------------------------------------------------------
  const sound = {
    context: null,
    node: null,
    gain: null,
    analyser: null,  // only with ?soundlevel, for a test of the output
    ready: false,
    pending: [],     // blocks that came before the output was ready
    report: null,    // the worklet's last {position, time, received, depth}
    clockSet: false,
    blocks: 0,
    volume: 1,
    muted: false,
    // An AudioWorklet needs a secure context (https, or this machine).
    available: typeof AudioContext === 'function' && typeof AudioWorkletNode === 'function' &&
        window.isSecureContext !== false,

    // Opens the output, which starts once a user gesture resumes it:
    // made before the Start click, whose task stays short.
    prepare() {
      if (test || !this.available || this.context) return;
      this.context = new AudioContext({latencyHint: 'interactive'});
      // Until the show starts the output rests (a page allowed to play
      // without a gesture would otherwise run it at the title card).
      if (!startPressed) this.context.suspend();
      this.context.addEventListener('statechange', () => this.stateChanged());
      this.context.audioWorklet.addModule('sound-worklet.js').then(() => {
        this.node = new AudioWorkletNode(this.context, 'show-sound', {
          numberOfInputs: 0, numberOfOutputs: 1, outputChannelCount: [2],
          processorOptions: {depth: kSoundDepth},
        });
        this.node.port.onmessage = (event) => { this.report = event.data; };
        this.gain = new GainNode(this.context, {gain: this.muted ? 0 : this.volume});
        this.node.connect(this.gain).connect(this.context.destination);
        if (testSetting('soundlevel') !== null) {
          this.analyser = new AnalyserNode(this.context, {fftSize: 2048});
          this.gain.connect(this.analyser);
        }
        this.ready = true;
        for (const block of this.pending) this.post(block);
        this.pending = [];
        this.stateChanged();
      }).catch((e) => showError('brenthaly: the sound output cannot start: ' + e));
    },
    // Starts the output; needs a user gesture.
    unlock() {
      if (test || !this.available) return;
      if (!this.context) this.prepare();
      if (this.context.state === 'suspended' && !clock.paused) this.context.resume();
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
    setVolume(volume, muted) {
      this.volume = volume;
      this.muted = muted;
      if (this.gain) this.gain.gain.setTargetAtTime(muted ? 0 : volume, this.context.currentTime, 0.02);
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
    resume() { if (this.context && startPressed) this.context.resume(); },
  };

  // --- Pictures ----------------------------------------------------------------
  // Frames wait here until the clock reaches the end of their scan. Their
  // pictures are a fixed set of ImageData, filled in turn.
  const queue = [];
  const pictures = {list: [], next: 0, width: 0, height: 0};
  let queuedImage = null;
  let shown = null;  // {number, end, image}
  let drawn = null;  // the serial of the picture on the canvas

  function nextPicture(width, height) {
    if (pictures.width !== width || pictures.height !== height) {
      pictures.list = [];
      pictures.next = 0;
      pictures.width = width;
      pictures.height = height;
    }
    if (pictures.list.length < kPictures) pictures.list.push(new ImageData(width, height));
    const image = pictures.list[pictures.next % pictures.list.length];
    pictures.next = (pictures.next + 1) % kPictures;
    return image;
  }

  let filled = 0;  // pictures filled so far: a frame's picture is drawn once
  function addFrame(number, begin, end, width, height, rgba) {
    if (rgba) {
      queuedImage = {image: nextPicture(width, height), serial: ++filled};
      queuedImage.image.data.set(rgba);
    }
    if (clock.rebase) {
      clock.rebase = false;
      setWall(begin);
      sound.stateChanged();
    }
    queue.push({number, begin, end, image: queuedImage, run: state.seeks});
    // A page that is not drawn (no animation frames) keeps only the latest.
    while (queue.length > kMaxQueuedFrames) queue.shift();
  }

  // The largest 4:3 box centred in w x h, in whole pixels.
  function letterbox(w, h) {
    const box = {x: 0, y: 0, w, h};
    if (w * 3 > h * 4) box.w = Math.floor(h * 4 / 3); else box.h = Math.floor(w * 3 / 4);
    box.x = Math.floor((w - box.w) / 2);
    box.y = Math.floor((h - box.h) / 2);
    // A tall window (a phone upright) has the picture at the top and room
    // for the cards and the controls below it.
    if (h - box.h > h / 4) box.y = 0;
    return box;
  }

  // Places the canvas over the 4:3 box at `w` x `h` device pixels.
  const ring = $('screen-ring');
  let placed = '';
  function place(box, ratio, whole) {
    const key = `${box.x},${box.y},${box.w},${box.h},${ratio},${whole}`;
    if (key === placed) return;
    placed = key;
    screen.style.imageRendering = whole ? 'pixelated' : 'auto';
    for (const style of [screen.style, ring.style]) {
      style.left = `${box.x / ratio}px`;
      style.top = `${box.y / ratio}px`;
      style.width = `${box.w / ratio}px`;
      style.height = `${box.h / ratio}px`;
    }
  }
  // The canvas over the stage's 4:3 box, its pixels square-edged (the
  // browser scales the canvas without smoothing).
  function layout() {
    const ratio = window.devicePixelRatio || 1;
    const box = letterbox(Math.round(stage.clientWidth * ratio), Math.round(stage.clientHeight * ratio));
    if (box.w <= 0 || box.h <= 0) return false;
    place(box, ratio, true);
    return true;
  }

  // A frame is one putImageData into a canvas of the mode's size, which
  // CSS scales to the box: drawn once, when a new picture is due.
  function draw(picture) {
    const image = picture.image;
    if (drawn === picture.serial) return;
    if (!layout()) return;
    if (screen.width !== image.width || screen.height !== image.height) {
      screen.width = image.width;
      screen.height = image.height;
    }
    screen.getContext('2d').putImageData(image, 0, 0);
    drawn = picture.serial;
  }

  // The load's progress on the canvas, before the show has a frame.
  // Without a fraction, the canvas is black with the text alone.
  function drawLoading(fraction, text) {
    const ratio = window.devicePixelRatio || 1;
    const box = letterbox(Math.round(stage.clientWidth * ratio), Math.round(stage.clientHeight * ratio));
    if (box.w <= 0 || box.h <= 0) return;
    placed = '';
    place(box, ratio, false);
    screen.width = 640;
    screen.height = 480;
    const out = screen.getContext('2d');
    out.fillStyle = '#000';
    out.fillRect(0, 0, 640, 480);
    if (fraction !== null) {
      out.fillStyle = '#334';
      out.fillRect(120, 440, 400, 10);
      out.fillStyle = '#ffcc33';
      out.fillRect(120, 440, Math.round(400 * Math.max(0, Math.min(1, fraction))), 10);
    }
    out.fillStyle = '#aab';
    out.font = '16px system-ui, sans-serif';
    out.textAlign = 'center';
    out.fillText(text, 320, 430);
    drawn = null;
  }

  // The title card's poster: the preview picture, drawn once behind it.
  function drawPoster() {
    drawLoading(null, '');
    if (test) return;
    const poster = new Image();
    poster.onload = () => {
      if (shown || state.phase !== 'title') return;
      screen.getContext('2d').drawImage(poster, 0, 0, screen.width, screen.height);
    };
    poster.src = 'preview.png';
  }

  // --- The show's table: steps, chapters, length ----------------------------------
  const show = {
    steps: [],          // {step, n, t}
    chapters: [],       // {title, step, n, t}
    length: 0,
    chapterOfStep: new Map(),  // "NAME#N" -> chapter index
    known: false,
  };
  let currentStep = null;   // the step the frame on screen belongs to, "NAME#N"
  let currentChapter = -1;
  let chapterItems = [];
  function stepName(step) { return step.n > 1 ? `${step.step}#${step.n}` : step.step; }
  function clockText(t) {
    t = Math.max(0, Math.floor(t));
    const m = Math.floor(t / 60);
    const s = t - m * 60;
    return `${m}:${s < 10 ? '0' : ''}${s}`;
  }
  function chapterAt(t) {
    let found = 0;
    for (let i = 0; i < show.chapters.length; ++i) if (show.chapters[i].t <= t + 1e-6) found = i;
    return found;
  }
  // The last step whose first frame begins at or before `t`: the step that
  // drew the frame of that time.
  function stepAt(t) {
    let found = -1;
    for (let i = 0; i < show.steps.length && show.steps[i].t <= t + 1e-6; ++i) found = i;
    return found;
  }

  // --- The player model: where the player is, from the position -------------------
  // The position is the beginning of the frame on screen; while a seek goes,
  // the time it goes to; at the end, the show's length. Chapter, step, time,
  // title and address all follow from it and the step table, whatever
  // steps have passed or not.
  function position() {
    if (state.seekTime !== null) return state.seekTime;
    if (state.phase === 'ended' && show.known) return show.length;
    return shown ? shown.begin : 0;
  }
  // The time the clock shows and seeks count from.
  function clockNow() {
    if (state.seekTime !== null) return state.seekTime;
    if (state.phase === 'ended' && show.known) return show.length;
    return Math.max(0, show.known ? Math.min(clock.last, show.length) : clock.last);
  }
  function updatePosition() {
    if (!show.known) return;
    const t = position();
    const step = stepAt(t);
    if (step >= 0) currentStep = `${show.steps[step].step}#${show.steps[step].n}`;
    markChapter(show.chapters.length > 0 ? chapterAt(t) : -1);
  }

  function takeTable(table) {
    show.steps = table.steps;
    show.chapters = table.chapters;
    show.length = table.length;
    show.known = true;
    if (table.answer !== undefined) state.answer = table.answer;
    show.chapterOfStep = new Map();
    let chapter = 0;
    for (const step of table.steps) {
      const found = table.chapters.findIndex((c) => c.step === step.step && c.n === step.n);
      if (found >= 0) chapter = found;
      show.chapterOfStep.set(`${step.step}#${step.n}`, chapter);
    }
    chapterList.textContent = '';
    chapterItems = table.chapters.map((chapter) => {
      const item = document.createElement('li');
      const button = document.createElement('button');
      button.type = 'button';
      const title = document.createElement('span');
      title.textContent = chapter.title;
      const time = document.createElement('span');
      time.className = 'time';
      time.textContent = clockText(chapter.t);
      button.append(title, time);
      button.dataset.step = `${chapter.step}#${chapter.n}`;
      button.addEventListener('click', () => seek(`${chapter.step}#${chapter.n}`));
      item.append(button);
      chapterList.append(item);
      return item;
    });
    progressMarks.textContent = '';
    for (const chapter of table.chapters) {
      const mark = document.createElement('span');
      mark.style.left = `${(100 * chapter.t / show.length).toFixed(3)}%`;
      progressMarks.append(mark);
    }
    progress.setAttribute('aria-valuemax', String(Math.round(show.length)));
    $('length').textContent = `Length ${clockText(show.length)}.`;
    currentChapter = -1;
    updatePosition();
    updateTime(true);
    updateMediaSession();
  }

  function markChapter(chapter) {
    if (chapter === currentChapter) return;
    currentChapter = chapter;
    chapterItems.forEach((item, i) => {
      item.classList.toggle('current', i === chapter);
      const button = item.firstChild;
      if (i === chapter) button.setAttribute('aria-current', 'true'); else button.removeAttribute('aria-current');
    });
    const title = chapter >= 0 ? show.chapters[chapter].title : '';
    chapterNow.textContent = title;
    updateTitle();
    if (chapter >= 0 && (state.phase === 'playing' || state.phase === 'seeking')) followAddress(show.chapters[chapter]);
    updateMediaSession();
  }
  // The tab's title: the chapter, and whether the show is paused.
  function updateTitle() {
    if (test || state.phase === 'error') return;
    const title = currentChapter >= 0 ? show.chapters[currentChapter].title : '';
    const paused = clock.paused && state.phase !== 'ended' ? ' (paused)' : '';
    document.title = title ? `${title}${paused} · BrEnthaLy` : 'BrEnthaLy · a 1995 PC demo by QuOrVaXe';
  }

  // --- The address follows what is watched ---------------------------------------
  function momentAddress(from) {
    const url = new URL(location.href);
    const keep = new URLSearchParams();
    if (state.answer !== null) keep.set('answer', state.answer);
    if (from !== undefined) keep.set('from', from);
    if (params.has('until') && !state.notice) keep.set('until', params.get('until'));
    url.search = keep.toString();
    return url.toString();
  }
  function followAddress(chapter) {
    if (test || state.answer === null) return;
    const from = chapter.n > 1 ? `${chapter.step}#${chapter.n}` : chapter.step;
    history.replaceState(null, '', momentAddress(from));
  }
  function momentLink() {
    return momentAddress(state.answer === null ? undefined : clockNow().toFixed(2));
  }
  // Writes `text` to the clipboard where the page (or the frame it is in)
  // may; resolves to whether it did.
  function writeClipboard(text) {
    if (!embed.clipboard || !navigator.clipboard || !navigator.clipboard.writeText) return Promise.resolve(false);
    return navigator.clipboard.writeText(text).then(() => true, () => false);
  }
  // The link to this moment: into the address bar (of this page, not of a
  // page it is embedded in), into the Share panel's field, and the clipboard.
  function copyLink() {
    const link = momentLink();
    if (!embed.framed) history.replaceState(null, '', link);
    openPanel('share');
    const field = $('share-link');
    field.value = link;
    field.focus({preventScroll: true});
    field.select();
    writeClipboard(link).then((done) => {
      const text = done ? 'The link to this moment is copied.' : 'Select the link and copy it: this page may not write to the clipboard.';
      $('share-said').textContent = text;
      say(text);
    });
  }

  // --- Messages, time, progress ----------------------------------------------------
  let said = null;
  function say(text) {
    said = {text, until: performance.now() + 2500};
    updateMessage();
    announce(text);
    // The message goes when its time is up, loop or no loop.
    setTimeout(updateMessage, 2600);
  }
  function updateMessage() {
    let text = '';
    if (state.phase === 'seeking') text = `Going to ${state.seekTarget}…`;
    else if (clock.paused && (state.phase === 'playing' || state.phase === 'question')) text = 'Paused';
    if (said && performance.now() < said.until) text = said.text; else said = null;
    if (messageLine.textContent !== text) messageLine.textContent = text;
    messageLine.hidden = text === '' || state.phase === 'error';
  }
  let shownSecond = -1;
  let dragging = null;  // the time under the pointer while the bar is dragged
  function updateTime(force) {
    const t = dragging !== null ? dragging : clockNow();
    const second = Math.floor(t);
    if (!force && second === shownSecond) return;
    shownSecond = second;
    timeLine.textContent = show.known ? `${clockText(t)} / ${clockText(show.length)}` : clockText(t);
    const fraction = show.length > 0 ? Math.min(1, t / show.length) : 0;
    progressFill.style.transform = `scaleX(${fraction.toFixed(4)})`;
    progress.setAttribute('aria-valuenow', String(second));
    const chapter = show.chapters.length > 0 ? show.chapters[chapterAt(t)].title : '';
    progress.setAttribute('aria-valuetext', `${clockText(t)} of ${clockText(show.length)}${chapter ? ', ' + chapter : ''}`);
  }
  // Every button's label follows its state.
  function updatePlayButton() {
    const ended = state.phase === 'ended';
    const paused = clock.paused;
    const what = ended ? 'Replay' : paused ? 'Play' : 'Pause';
    playButton.setAttribute('aria-label', what);
    playButton.title = `${what} (${ended ? 'Home' : 'Space'})`;
    playButton.firstChild.textContent = ended ? '\u21BA' : paused ? '\u25B6' : '\u275A\u275A';
    updateTitle();
  }
  function updateFullscreenButton() {
    const on = document.fullscreenElement !== null && document.fullscreenElement !== undefined;
    const button = $('fullscreen');
    button.setAttribute('aria-label', on ? 'Leave fullscreen' : 'Fullscreen');
    button.setAttribute('aria-pressed', String(on));
    button.title = embed.fullscreen ? (on ? 'Leave fullscreen (F, Escape)' : 'Fullscreen (F)')
                                    : 'This frame may not go fullscreen: open the player in a new tab';
  }
  document.addEventListener('fullscreenchange', updateFullscreenButton);
  // The keys hint: for someone who uses the keyboard, for a few seconds
  // after the start (never on touch, where it means nothing).
  let hintUntil = 0;
  function updateFocusHint() {
    const watching = state.phase === 'playing' || state.phase === 'question';
    focusHint.hidden = test || !watching || !usedKeyboard || performance.now() > hintUntil;
  }

  // --- Pausing, seeking, fullscreen, screenshots --------------------------------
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
    updatePlayButton();
    updateMessage();
    updateMediaSession();
    wakeProgram();
    wakeLoop();
  }
  let seekRequest = null;
  function canSeek() {
    return !test && show.known && ['playing', 'seeking', 'ended'].includes(state.phase);
  }
  function seek(target) {
    if (!canSeek()) return;
    seekRequest = String(target);
    // Until the program takes it, the frames that come are the old run's.
    state.seekPending = true;
    state.seekAt = performance.now();
    state.seekShownAt = null;
    const chapter = show.chapters.find((c) => `${c.step}#${c.n}` === seekRequest);
    state.seekTarget = chapter ? chapter.title : clockText(Number(target));
    state.seekTime = chapter ? chapter.t : Number(target);
    setPhase('seeking');
    updateTime(true);
    wakeProgram();
  }
  function seekTo(t) { seek(Math.max(0, Math.min(show.length, t)).toFixed(3)); }
  // Presses in a row add up: from the time a seek on its way goes to.
  function seekBy(seconds) { seekTo(clockNow() + seconds); }
  function seekChapter(delta) {
    if (show.chapters.length === 0) return;
    const now = clockNow();
    let i = chapterAt(now);
    // Back within 3 s of a chapter's start goes to the one before.
    if (delta < 0 && now - show.chapters[i].t > 3) delta = 0;
    i = Math.max(0, Math.min(show.chapters.length - 1, i + delta));
    seek(`${show.chapters[i].step}#${show.chapters[i].n}`);
  }
  function toggleFullscreen() {
    if (document.fullscreenElement) {
      document.exitFullscreen();
    } else if (!embed.fullscreen) {
      say('This frame may not go fullscreen: "Open in a new tab" can.');
    } else {
      stage.requestFullscreen().catch(() => say('The browser refused fullscreen.'));
    }
  }
  function screenshot() {
    if (!shown || !shown.image) {
      say('Nothing to save yet: no frame is on screen.');
      return;
    }
    const image = shown.image.image;
    const canvas = document.createElement('canvas');
    canvas.width = image.width;
    canvas.height = image.height;
    canvas.getContext('2d').putImageData(image, 0, 0);
    const number = String(shown.number).padStart(6, '0');
    const name = `brenthaly-${number}.png`;
    canvas.toBlob((blob) => {
      if (!blob) {
        say(`Not saved: the browser could not make the picture ${name}.`);
        return;
      }
      const link = document.createElement('a');
      link.href = URL.createObjectURL(blob);
      link.download = name;
      link.click();
      setTimeout(() => URL.revokeObjectURL(link.href), 10000);
      state.saved = name;
      say(`Saved as ${name} (in the browser's downloads)`);
    }, 'image/png');
  }
  // Volume and mute are kept in the browser's storage for the next visit
  // (where the page may keep nothing, they are only forgotten).
  const kVolumeKey = 'brenthaly.volume';
  function storedVolume() {
    try {
      const kept = JSON.parse(localStorage.getItem(kVolumeKey) || 'null');
      if (kept && typeof kept.volume === 'number' && typeof kept.muted === 'boolean') return kept;
    } catch {
      // no storage, or not ours
    }
    return {volume: 1, muted: false};
  }
  // The mute button says what a press does, with the table's key for it.
  function updateMuteButton() {
    const muted = sound.muted;
    muteButton.setAttribute('aria-pressed', String(muted));
    muteButton.setAttribute('aria-label', muted ? 'Unmute' : 'Mute');
    const chord = chordsOf('mute')[0];
    muteButton.title = `${muted ? 'Unmute' : 'Mute'}${chord ? ` (${chord})` : ''}`;
  }
  function setVolume(volume, muted) {
    volume = Math.round(Math.max(0, Math.min(1, volume)) * 100) / 100;
    volumeSlider.value = String(volume);
    sound.setVolume(volume, muted);
    updateMuteButton();
    if (!test) {
      try {
        localStorage.setItem(kVolumeKey, JSON.stringify({volume, muted}));
      } catch {
        // no storage: kept for this visit only
      }
    }
  }

  // --- The player's keys ---------------------------------------------------------------
  // The keys are the program's one key table (the window's), handed over as
  // the program starts: {id, keys: ["Space", "Ctrl+K", "?"], what}. Each id
  // the page has an action for works here; the window's own (Tab's display,
  // quitting) do not.
  let playerKeys = [];
  const kCodesOfKey = {
    Space: ['Space'], Enter: ['Enter', 'NumpadEnter'], Escape: ['Escape'], Tab: ['Tab'], Backspace: ['Backspace'],
    Left: ['ArrowLeft'], Right: ['ArrowRight'], Up: ['ArrowUp'], Down: ['ArrowDown'], Home: ['Home'], End: ['End'],
    PageUp: ['PageUp'], PageDown: ['PageDown'], Pause: ['Pause'], Play: ['MediaPlayPause'],
    Next: ['MediaTrackNext'], Previous: ['MediaTrackPrevious'], Stop: ['MediaStop'],
  };
  // "Ctrl+Alt+Shift+Super+Key" as the table writes a chord.
  function parseChord(name) {
    const parts = name.length > 1 && name.endsWith('+') ? [...name.slice(0, -2).split('+'), '+'] : name.split('+');
    const key = parts.pop();
    const chord = {name, ctrl: parts.includes('Ctrl'), alt: parts.includes('Alt'), shift: parts.includes('Shift'),
                   meta: parts.includes('Super'), codes: null, char: null};
    if (/^[A-Z]$/.test(key)) chord.codes = [`Key${key}`];
    else if (/^[0-9]$/.test(key)) chord.codes = [`Digit${key}`];
    else if (/^F[0-9]+$/.test(key)) chord.codes = [key];
    else if (kCodesOfKey[key]) chord.codes = kCodesOfKey[key];
    else chord.char = key;  // a character, whichever key and Shift type it
    return chord;
  }
  function chordMatches(chord, event) {
    if (event.ctrlKey !== chord.ctrl || event.altKey !== chord.alt || event.metaKey !== chord.meta) return false;
    if (chord.char !== null) return event.key === chord.char;
    return event.shiftKey === chord.shift && chord.codes.includes(event.code);
  }
  function playerKey(event) {
    return playerKeys.find((k) => kActions[k.id] && k.chords.some((c) => chordMatches(c, event)));
  }
  function chordsOf(id) {
    const key = playerKeys.find((k) => k.id === id);
    return key ? key.keys : [];
  }
  const volumeStep = 0.1;
  const kActions = {
    'pause': () => togglePause(),
    'fullscreen': () => toggleFullscreen(),
    'leave': () => leave(),
    'mute': () => setVolume(Number(volumeSlider.value), !sound.muted),
    'volume-up': () => setVolume(Number(volumeSlider.value) + volumeStep, false),
    'volume-down': () => setVolume(Number(volumeSlider.value) - volumeStep, sound.muted),
    'back-5': () => seekBy(-5),
    'forward-5': () => seekBy(5),
    'seek-back': () => seekBy(-10),
    'seek-forward': () => seekBy(10),
    'previous-part': () => seekChapter(-1),
    'next-part': () => seekChapter(1),
    'restart': () => seekTo(0),
    'end': () => seekTo(show.length),
    'skip': () => skip(),
    'keys-to-show': () => setKeysMode(!keysMode),
    'keys': () => openPanel(openPanelName === 'keys' ? null : 'keys'),
    'screenshot': () => screenshot(),
    'study': () => studyNow(null),
  };
  // Held down, these go on; every other key acts once a press.
  const kRepeats = new Set(['volume-up', 'volume-down']);

  function takePlayerKeys(list) {
    playerKeys = list.map((k) => ({...k, chords: k.keys.map(parseChord)}));
    const help = $('keys-help');
    help.textContent = '';
    for (const key of playerKeys) {
      if (!kActions[key.id]) continue;
      const term = document.createElement('dt');
      key.keys.forEach((name, j) => {
        if (j > 0) term.append(' ');
        const kbd = document.createElement('kbd');
        kbd.textContent = name;
        term.append(kbd);
      });
      const what = document.createElement('dd');
      what.textContent = key.what;
      help.append(term, what);
    }
    const back = chordsOf('keys-to-show');
    if (back.length > 0) $('keys-mode-chord').textContent = back[0];
    const tip = (id, button, what) => {
      const names = chordsOf(id);
      if (names.length > 0) button.title = `${what} (${names[0]})`;
    };
    tip('skip', $('skip'), 'Press a key on the show\'s keyboard, as a key did in 1995');
    tip('keys-to-show', $('keys-mode'), 'Every key to the show, as in 1995');
    tip('next-part', $('chapters-button'), 'The chapters');
    tip('study', $('study-now'), 'The study view of the frame on screen, in a new tab');
    updateMuteButton();
  }

  function togglePause() {
    if (state.phase === 'ended') {
      seekTo(0);
      return;
    }
    if (!['playing', 'seeking', 'question'].includes(state.phase)) return;
    sound.unlock();
    setPaused(!clock.paused);
  }
  // Escape: out of fullscreen, or the open panel closed.
  function leave() {
    if (openPanelName !== null) {
      openPanel(null);
    } else if (document.fullscreenElement) {
      document.exitFullscreen();
    }
  }
  // The show's own "press a key": one key on its keyboard, as in 1995.
  function skip() {
    if (!['playing', 'question'].includes(state.phase)) return;
    if (clock.paused) setPaused(false);
    showKey(kUsage.Space, 0);
    say('A key pressed on the show\'s keyboard');
  }
  let keysMode = false;
  function setKeysMode(on) {
    keysMode = on;
    const button = $('keys-mode');
    button.setAttribute('aria-pressed', String(on));
    keysModeNote.hidden = !on || test;
    const back = chordsOf('keys-to-show')[0] || 'the same key';
    say(on ? `Every key goes to the show; ${back} comes back` : 'The keys are the player\'s again');
  }

  // --- The show's keys --------------------------------------------------------------------
  // KeyboardEvent.code to the key's USB usage, which is SDL's scan code.
  const kUsage = {
    Escape: 41, Digit1: 30, Digit2: 31, Digit3: 32, Digit4: 33, Digit5: 34, Digit6: 35, Digit7: 36, Digit8: 37,
    Digit9: 38, Digit0: 39, Minus: 45, Equal: 46, Backspace: 42, Tab: 43,
    KeyQ: 20, KeyW: 26, KeyE: 8, KeyR: 21, KeyT: 23, KeyY: 28, KeyU: 24, KeyI: 12, KeyO: 18, KeyP: 19,
    BracketLeft: 47, BracketRight: 48, Enter: 40,
    KeyA: 4, KeyS: 22, KeyD: 7, KeyF: 9, KeyG: 10, KeyH: 11, KeyJ: 13, KeyK: 14, KeyL: 15,
    Semicolon: 51, Quote: 52, Backquote: 53, Backslash: 49,
    KeyZ: 29, KeyX: 27, KeyC: 6, KeyV: 25, KeyB: 5, KeyN: 17, KeyM: 16, Comma: 54, Period: 55, Slash: 56,
    Space: 44, F1: 58, F2: 59, F3: 60, F4: 61, F5: 62, F6: 63, F7: 64, F8: 65, F9: 66, F10: 67, F12: 69,
    Home: 74, ArrowUp: 82, PageUp: 75, ArrowLeft: 80, ArrowRight: 79, End: 77, ArrowDown: 81, PageDown: 78,
    Insert: 73, Delete: 76,
    NumpadDivide: 84, NumpadMultiply: 85, NumpadSubtract: 86, NumpadAdd: 87, NumpadEnter: 88,
    Numpad1: 89, Numpad2: 90, Numpad3: 91, Numpad4: 92, Numpad5: 93, Numpad6: 94, Numpad7: 95, Numpad8: 96,
    Numpad9: 97, Numpad0: 98, NumpadDecimal: 99,
  };
  const kModShift = 0x0001, kModAlt = 0x0100, kModNum = 0x1000, kModCaps = 0x2000;
  const keys = [];
  function showKey(usage, mod) {
    if (clock.paused || state.phase === 'seeking' || state.phase === 'loading' || state.phase === 'title') return;
    keys.push(usage << 16 | mod);
    wakeProgram();
  }
  // The key of `event` to the show's keyboard; false when it has none.
  function toShow(event) {
    const usage = kUsage[event.code];
    if (usage === undefined) return false;
    sound.unlock();
    let mod = 0;
    if (event.shiftKey) mod |= kModShift;
    if (event.altKey) mod |= kModAlt;
    if (event.getModifierState && event.getModifierState('NumLock')) mod |= kModNum;
    if (event.getModifierState && event.getModifierState('CapsLock')) mod |= kModCaps;
    showKey(usage, mod);
    return true;
  }
  // What the show's question takes: a printable key, Backspace, Enter.
  function questionKey(event) {
    if (event.ctrlKey || event.metaKey) return false;
    return (event.key && event.key.length === 1 && !event.altKey) || event.code === 'Backspace' ||
        event.code === 'Enter' || event.code === 'NumpadEnter';
  }
  // A control that takes Space and Enter itself, as on any page; a text
  // field or a slider takes its own keys too.
  function isControl(element) {
    return element instanceof Element && element !== screen &&
        element.matches('button, a[href], input, textarea, select, [role="slider"]');
  }
  function isField(element) {
    return element instanceof Element && element.matches('input:not([type="range"]), textarea');
  }
  const kControlKeys = new Set(['ArrowLeft', 'ArrowRight', 'ArrowUp', 'ArrowDown', 'Home', 'End', 'PageUp',
                                'PageDown']);

  let usedKeyboard = false;
  window.addEventListener('keydown', (event) => {
    if (test) {
      // A test run's keys are the show's, as in 1995.
      if (!event.ctrlKey && !event.metaKey && event.target === screen && toShow(event)) event.preventDefault();
      return;
    }
    if (event.defaultPrevented) return;
    const key = playerKey(event);
    if (keysMode) {
      // Every key to the show; the mode's own chord comes back.
      event.preventDefault();
      if (key && key.id === 'keys-to-show') setKeysMode(false); else toShow(event);
      return;
    }
    const target = event.target;
    if (event.code === 'Tab') {
      usedKeyboard = true;
      stage.classList.add('by-keyboard');
      showControls();
      return;
    }
    if (isField(target)) {
      if (event.code === 'Escape') leave();
      return;
    }
    const pressing = event.code === 'Space' || event.code === 'Enter' || event.code === 'NumpadEnter';
    if (isControl(target) && pressing) return;
    if (state.phase === 'question' && questionKey(event)) {
      event.preventDefault();
      toShow(event);
      return;
    }
    if (isControl(target) && kControlKeys.has(event.code) &&
        (target === volumeSlider || target === progress)) return;
    if (!key) return;
    event.preventDefault();
    if (!event.repeat || kRepeats.has(key.id)) kActions[key.id]();
  });
  // The answer buttons type on the show's own keyboard: the digit, then Enter.
  for (const button of document.querySelectorAll('.answer')) {
    button.addEventListener('click', () => {
      if (state.phase !== 'question') return;
      sound.unlock();
      const digit = button.dataset.answer === '1' ? kUsage.Digit1 : kUsage.Digit0;
      showKey(digit, 0);
      showKey(kUsage.Enter, 0);
      screen.focus({preventScroll: true});
    });
  }

  // The mouse on the picture: a click pauses and goes on, a double click
  // toggles fullscreen (its two clicks pause and go on again). A tap only
  // brings the control bar back.
  let lastPointer = 'mouse';
  screen.addEventListener('pointerdown', (event) => {
    lastPointer = event.pointerType;
    sound.unlock();
  });
  screen.addEventListener('click', () => {
    if (lastPointer !== 'mouse') return;
    if (state.phase === 'playing' || state.phase === 'question') togglePause();
  });
  screen.addEventListener('dblclick', () => {
    if (lastPointer === 'mouse') toggleFullscreen();
  });

  // --- The control bar ---------------------------------------------------------------------
  // It hides after a while without the mouse; focus that came from the
  // keyboard keeps it (#stage.by-keyboard), a click's focus does not.
  let idleTimer = 0;
  function showControls() {
    stage.classList.remove('idle');
    clearTimeout(idleTimer);
    idleTimer = setTimeout(() => {
      const busy = dragging !== null || controls.matches(':hover') || state.phase !== 'playing' || clock.paused ||
          openPanelName !== null;
      if (busy) showControls(); else stage.classList.add('idle');
    }, kIdleMs);
  }
  stage.addEventListener('pointermove', (event) => {
    if (event.pointerType === 'mouse') stage.classList.remove('by-keyboard');
    showControls();
  });
  stage.addEventListener('pointerdown', (event) => {
    lastPointer = event.pointerType;
    stage.classList.remove('by-keyboard');
    stage.classList.toggle('touch', event.pointerType === 'touch');
    if (event.pointerType === 'touch') usedKeyboard = false;
    updateFocusHint();
    showControls();
  });
  controls.addEventListener('focusin', showControls);
  playButton.addEventListener('click', () => togglePause());
  muteButton.addEventListener('click', () => setVolume(Number(volumeSlider.value), !sound.muted));
  volumeSlider.addEventListener('input', () => setVolume(Number(volumeSlider.value), false));
  loopButton.addEventListener('click', () => {
    loopButton.setAttribute('aria-pressed', String(loopButton.getAttribute('aria-pressed') !== 'true'));
    wakeProgram();
  });
  $('skip').addEventListener('click', () => skip());
  $('keys-mode').addEventListener('click', () => setKeysMode(!keysMode));
  $('copy-link').addEventListener('click', copyLink);

  // The panels over the picture: the chapters, the keys, Share and About;
  // one open at a time. On a small screen a chapter's pick closes its panel.
  const about = $('about');
  const chaptersButton = $('chapters-button');
  const panels = {
    chapters: {element: about, button: chaptersButton},
    keys: {element: $('keys-card'), button: null},
    share: {element: $('share'), button: $('share-button')},
    about: {element: $('about-card'), button: $('about-button')},
  };
  let openPanelName = null;
  function openPanel(name) {
    const before = openPanelName;
    openPanelName = name;
    for (const [key, panel] of Object.entries(panels)) {
      panel.element.hidden = key !== name;
      if (panel.button) panel.button.setAttribute('aria-expanded', String(key === name));
    }
    if (name === 'share') fillShare();
    if (name !== null) {
      const panel = panels[name].element;
      const first = name === 'chapters'
          ? panel.querySelector('li.current button') || panel.querySelector('#chapters button')
          : panel.querySelector('input, textarea, button:not([aria-label^="Close"])') || panel.querySelector('button');
      if (first) first.focus({preventScroll: true});
      showControls();
    } else if (before !== null) {
      const back = panels[before].button;
      if (back && !back.hidden && back.offsetParent !== null) back.focus({preventScroll: true});
      else if (state.phase === 'title') startButton.focus({preventScroll: true});
      else screen.focus({preventScroll: true});
    }
  }
  function openChapters(open) { openPanel(open ? 'chapters' : null); }
  chaptersButton.addEventListener('click', () => openChapters(openPanelName !== 'chapters'));
  $('share-button').addEventListener('click', () => openPanel(openPanelName === 'share' ? null : 'share'));
  $('about-button').addEventListener('click', () => openPanel('about'));
  for (const id of ['about-close', 'keys-close', 'share-close', 'about-card-close']) {
    $(id).addEventListener('click', () => openPanel(null));
  }
  for (const panel of Object.values(panels)) {
    panel.element.addEventListener('keydown', (event) => {
      if (event.code !== 'Escape' || keysMode) return;
      event.preventDefault();
      openPanel(null);
    });
  }
  chapterList.addEventListener('click', (event) => {
    if (event.target.closest('button') && window.matchMedia('(max-width: 700px)').matches) openPanel(null);
  });
  $('notice-close').addEventListener('click', () => { $('notice').hidden = true; });

  // Share: the link to this moment, and the player for another page, with
  // what its frame must allow.
  function fillShare() {
    const link = momentLink();
    $('share-link').value = link;
    const src = new URL(link);
    src.hash = '';
    const attribute = (text) => text.replace(/&/g, '&amp;').replace(/"/g, '&quot;');
    $('share-embed').value = `<iframe src="${attribute(src.toString())}" width="640" height="480" ` +
        'allow="fullscreen; autoplay; clipboard-write" allowfullscreen ' +
        'title="BrEnthaLy, a 1995 PC demo" style="border:0"></iframe>';
    $('share-said').textContent = '';
  }
  for (const [button, field] of [['share-copy-link', 'share-link'], ['share-copy-embed', 'share-embed']]) {
    $(button).addEventListener('click', () => {
      const element = $(field);
      element.focus({preventScroll: true});
      element.select();
      writeClipboard(element.value).then((done) => {
        $('share-said').textContent = done ? 'Copied.' : 'Selected: copy it with Ctrl+C (this page may not write to the clipboard).';
      });
    });
  }
  $('fullscreen').addEventListener('click', toggleFullscreen);
  $('replay-button').addEventListener('click', () => seekTo(0));

  // The progress bar: a click or a drag seeks to the time under the
  // pointer; hovering names the chapter there; arrows, Page Up/Down, Home
  // and End work while it has the focus.
  function timeAtPointer(event) {
    const rect = progress.getBoundingClientRect();
    const fraction = Math.max(0, Math.min(1, (event.clientX - rect.left) / rect.width));
    return {t: fraction * show.length, x: fraction * rect.width};
  }
  function showTip(event) {
    if (!show.known) return;
    const {t, x} = timeAtPointer(event);
    progressTip.textContent = `${show.chapters[chapterAt(t)].title} · ${clockText(t)}`;
    progressTip.style.left = `${x}px`;
    progressTip.hidden = false;
  }
  progress.addEventListener('pointerdown', (event) => {
    if (!canSeek()) return;
    progress.setPointerCapture(event.pointerId);
    dragging = timeAtPointer(event).t;
    showTip(event);
    updateTime(true);
  });
  progress.addEventListener('pointermove', (event) => {
    showTip(event);
    if (dragging === null) return;
    dragging = timeAtPointer(event).t;
    updateTime(true);
  });
  const endDrag = (event, go) => {
    if (dragging === null) return;
    const t = timeAtPointer(event).t;
    dragging = null;
    if (go) seekTo(t);
    updateTime(true);
  };
  progress.addEventListener('pointerup', (event) => endDrag(event, true));
  progress.addEventListener('pointercancel', (event) => endDrag(event, false));
  progress.addEventListener('pointerleave', () => { if (dragging === null) progressTip.hidden = true; });
  progress.addEventListener('keydown', (event) => {
    const moves = {ArrowRight: () => seekBy(5), ArrowLeft: () => seekBy(-5),
                   PageDown: () => seekChapter(1), PageUp: () => seekChapter(-1), Home: () => seekTo(0),
                   End: () => seekTo(show.length)};
    if (event.ctrlKey || event.altKey || !moves[event.code]) return;
    event.preventDefault();
    moves[event.code]();
  });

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

  // --- For test drivers --------------------------------------------------------------------
  window.brenthalyStatus = () => ({
    phase: state.phase,
    paused: clock.paused,
    step: currentStep,
    chapter: currentChapter >= 0 ? show.chapters[currentChapter].title : null,
    frame: shown ? shown.number : -1,
    time: clockNow(),
    seeks: state.seeks,
    seekFrame: state.seekFrame,
    steps: show.steps.map(stepName),
    stepTimes: show.steps.map((s) => s.t),
    chapters: show.chapters,
    length: show.length,
    soundBlocksSent: sound.blocks,
    soundBlocksPlayed: sound.report ? sound.report.received : 0,
    soundLive: sound.live(),
    soundDepth: sound.report ? sound.report.depth : 0,
    soundLevel: sound.level(),
    soundRate: sound.context ? sound.context.sampleRate : 0,
    finished: state.finished,
    visited: state.visited,
    startedAt: state.startedAt,
    firstFrameAt: state.firstFrameAt,
    seekAt: state.seekAt,
    seekShownAt: state.seekShownAt,
    error: errorCard.hidden ? '' : errorLine.textContent,
    notice: state.notice,
    secondPass: state.secondPass || null,
    keysMode,
    playerKeys: playerKeys.map((k) => ({id: k.id, keys: k.keys, what: k.what})),
    looping,
    ticks,
    saved: state.saved || null,
  });
  // For benches and the study view: seeks as the controls make them.
  window.brenthalyPlayer = {seek: (target) => seek(target)};

  // --- The display loop ------------------------------------------------------------------------
  // One animation-frame loop, running only while something moves: the show
  // playing, a seek on its way, the question. While the title card, a pause,
  // the end card or an error shows, nothing is drawn and nothing polled.
  const stepMarks = [];     // steps of the running show, until their time comes
  let looping = false;
  function needsLoop() {
    if (test || document.hidden) return false;
    if (state.phase === 'ended' || state.phase === 'error' || state.phase === 'title' || state.phase === 'loading') {
      return false;
    }
    return !clock.paused || (pauseAtStart && !state.pausedOnce);
  }
  function wakeLoop() {
    if (looping || !needsLoop()) return;
    looping = true;
    requestAnimationFrame(tick);
  }
  // Ends the program's wait early: something for it to do. The program
  // goes on in a task of its own, not in that of the click or key.
  const waker = new MessageChannel();
  waker.port1.onmessage = () => {
    if (window.Module && typeof window.Module.pageWake === 'function') window.Module.pageWake();
  };
  function wakeProgram() { waker.port2.postMessage(0); }
  let ticks = 0;  // the loop's turns, for the tests of an idle page
  function tick() {
    ++ticks;
    const t = showTime();
    let next = null;
    // With ?paused the first frame is the one held, whatever came with it.
    const one = pauseAtStart && !state.pausedOnce;
    // Paused, the frame on screen stays (an animation frame asked for
    // before the pause still comes): the one a study link names.
    while ((!clock.paused || one) && queue.length > 0 && queue[0].end <= t) {
      next = queue.shift();
      if (one) break;
    }
    if (next) {
      shown = next;
      // The seek's own first frame is on screen: the position is its own.
      if (next.run === state.seeks && state.phase === 'playing') state.seekTime = null;
      if (state.firstFrameAt === null && state.startedAt !== null) state.firstFrameAt = performance.now();
      if (state.seekAt !== null && state.seekShownAt === null && state.phase === 'playing') {
        state.seekShownAt = performance.now();
      }
    }
    while (stepMarks.length > 0 && stepMarks[0].t <= t) {
      const mark = stepMarks.shift();
      if (!show.known) currentStep = `${mark.name}#${mark.n}`;
      state.visited.push({step: `${mark.name}#${mark.n}`, t: mark.t});
      if (mark.name === askStep && state.answer === null && state.phase !== 'seeking') setPhase('question');
    }
    if (shown && shown.image) draw(shown.image);
    if (next) updatePosition();
    if (!stage.classList.contains('idle') || document.activeElement === progress) updateTime(false);
    if (said || !focusHint.hidden) {
      updateMessage();
      updateFocusHint();
    }
    if (next && pauseAtStart && !state.pausedOnce) {
      state.pausedOnce = true;
      setPaused(true);
    }
    // The show's end, once its last frame is on screen.
    if (state.ending && queue.length === 0) setPhase('ended');
    looping = false;
    if (needsLoop()) {
      looping = true;
      requestAnimationFrame(tick);
    } else {
      updateTime(true);
    }
  }
  window.addEventListener('resize', () => { if (shown && shown.image) layout(); });

  // --- Media controls (the Media Session API) --------------------------------------------------
  function updateMediaSession() {
    if (test || !('mediaSession' in navigator) || typeof MediaMetadata !== 'function') return;
    const session = navigator.mediaSession;
    const chapter = currentChapter >= 0 ? show.chapters[currentChapter].title : '';
    const key = chapter;
    if (session.brenthalyKey !== key) {
      session.brenthalyKey = key;
      session.metadata = new MediaMetadata({
        title: chapter || 'BrEnthaLy', artist: 'QuOrVaXe', album: 'BrEnthaLy · a 1995 PC demo',
        artwork: [{src: 'icon-256.png', sizes: '256x256', type: 'image/png'},
                  {src: 'preview.png', sizes: '640x480', type: 'image/png'}],
      });
    }
    const playing = ['playing', 'seeking', 'question'].includes(state.phase) && !clock.paused;
    session.playbackState = playing ? 'playing' : state.phase === 'title' ? 'none' : 'paused';
    if (show.known && show.length > 0 && session.setPositionState) {
      try {
        session.setPositionState({duration: show.length, position: Math.min(show.length, clockNow()), playbackRate: 1});
      } catch {
        // a position the browser does not take
      }
    }
  }
  if (!test && 'mediaSession' in navigator) {
    const handlers = {
      play: () => { if (clock.paused || state.phase === 'ended') togglePause(); },
      pause: () => { if (!clock.paused) togglePause(); },
      nexttrack: () => seekChapter(1),
      previoustrack: () => seekChapter(-1),
      seekbackward: (d) => seekBy(-(d.seekOffset || 10)),
      seekforward: (d) => seekBy(d.seekOffset || 10),
      seekto: (d) => seekTo(d.seekTime),
      stop: () => { if (!clock.paused) togglePause(); },
    };
    for (const [action, handler] of Object.entries(handlers)) {
      try {
        navigator.mediaSession.setActionHandler(action, handler);
      } catch {
        // an action this browser does not know
      }
    }
  }

  // --- Embedded in another page ----------------------------------------------------------------
  // What the frame allows: fullscreen (document.fullscreenEnabled) and the
  // clipboard (the permissions policy, where the browser tells). What it
  // does not allow is hidden or explained, and the player offers itself in
  // a tab of its own.
  const embed = (() => {
    let framed = false;
    try {
      framed = window.self !== window.top;
    } catch {
      framed = true;
    }
    const policy = document.permissionsPolicy || document.featurePolicy;
    const allows = (feature) => {
      try {
        return !policy || policy.allowsFeature(feature);
      } catch {
        return true;
      }
    };
    return {
      framed,
      fullscreen: document.fullscreenEnabled !== false && typeof stage.requestFullscreen === 'function',
      clipboard: allows('clipboard-write') && window.isSecureContext !== false,
    };
  })();
  function updateNewTabLinks() {
    for (const id of ['new-tab', 'error-new-tab']) {
      const link = $(id);
      link.href = momentLink();
      link.hidden = !embed.framed;
    }
  }

  // --- What the program calls ------------------------------------------------------------------
  let startPressed = false;
  startButton.addEventListener('click', (event) => {
    if (startButton.disabled) return;
    state.startedAt = performance.now();
    startPressed = true;
    sound.unlock();
    // Pressed from the keyboard (a click without a pointer), the keys hint
    // shows for a while.
    if (event.detail === 0 && lastPointer !== 'touch') {
      usedKeyboard = true;
      stage.classList.add('by-keyboard');
      hintUntil = performance.now() + 6000;
    }
    setPhase('playing');
    screen.focus({preventScroll: true});
    showControls();
    // The program, which looks for the press, starts in a task of its own.
    wakeProgram();
  });

  // What only ?test reads from the address; the rest (answer, from, until,
  // paused, study, frame, view, find) is the player's.
  const kTestSettings = new Set(['frames', 'keys', 'bench', 'soundlevel', 'parameters', 'engine', 'nosound']);

  const page = {
    string(what, name) {
      if (what === 'setting') {
        if (kTestSettings.has(name)) return testSetting(name);
        return params.has(name) ? params.get(name) : null;
      }
      if (what === 'seek') {
        const target = seekRequest;
        seekRequest = null;
        return target;
      }
      return null;
    },
    hasSound() { return sound.available; },
    nextKey() { return keys.length > 0 ? keys.shift() : -1; },
    // While paused (or hidden), a long wait: the page wakes the program
    // when the visitor goes on.
    waitMs(frameEnd) {
      if (clock.paused) return 1000;
      const lead = sound.live() ? kSoundDepth : kFrameLead;
      return (frameEnd - showTime() - lead) * 1000;
    },
    frame(number, begin, end, width, height, rgba) {
      if ((state.phase === 'seeking' && !state.seekPending) || state.phase === 'ended') setPhase('playing');
      addFrame(number, begin, end, width, height, rgba);
      wakeLoop();
    },
    sound(begin, rate, channels, samples) { sound.block(begin, rate, channels, samples); },
    step(name, n, t) {
      if (name !== askStep && state.phase === 'question') setPhase('playing');
      stepMarks.push({name, n, t});
    },
    seeking(target) {
      if (target !== '') {
        const chapter = show.chapters.find((c) => `${c.step}#${c.n}` === target || c.step === target);
        state.seekTarget = chapter ? chapter.title : (isNaN(Number(target)) ? target.replace(/#1$/, '') : clockText(Number(target)));
        if (chapter) {
          state.seekTime = chapter.t;
        } else if (!isNaN(Number(target))) {
          state.seekTime = Number(target);
        } else {
          const [name, n] = target.split('#');
          const step = show.steps.find((st) => st.step === name && st.n === Number(n || 1));
          state.seekTime = step ? step.t : null;
        }
      }
      state.seekPending = false;
      setPhase('seeking');
      ++state.seeks;
      queue.length = 0;
      stepMarks.length = 0;
      state.visited = [];
      clock.rebase = true;
      sound.flush();
    },
    // The first frame after a restart (a seek, or --from at the start); not
    // that of a run from the beginning.
    seekFrame(number, hash) { if (state.seeks > 0) state.seekFrame = {number, hash}; },
    stepList(table) { takeTable(table); },
    // Asked until the visitor has pressed Start; the first call shows the
    // title card's button.
    started() {
      if (state.phase === 'loading') {
        setPhase('title');
        sound.prepare();
        if (!shown) drawPoster();
        startButton.disabled = false;
        if (!document.activeElement || document.activeElement === document.body) startButton.focus({preventScroll: true});
      }
      return startPressed;
    },
    loops() { return loopButton.getAttribute('aria-pressed') === 'true'; },
    // Asked after an error until the visitor asks again.
    askedAgain() {
      if (askAgainPressed) {
        askAgainPressed = false;
        return true;
      }
      askAgainWaits = true;
      return false;
    },
    playerKeys(list) { takePlayerKeys(list); },
    questionStep(name) { askStep = name; },
    notice(text) {
      state.notice = text;
      $('notice-text').textContent = text;
      $('notice').hidden = test;
      announce(text);
    },
    secondPass(snapshots, bytes, musicBytes, seconds) { state.secondPass = {snapshots, bytes, musicBytes, seconds}; },
    finished(code, message) {
      state.finished = {exitCode: code, message};
      if (code !== 0) {
        showError(message || state.lastLine || `brenthaly: the show ended with exit code ${code}`);
        return;
      }
      // The end card once the last frames queued have been shown.
      state.ending = true;
      if (queue.length === 0 || test) setPhase('ended'); else wakeLoop();
      if (document.activeElement === screen || !document.activeElement || document.activeElement === document.body) {
        $('replay-button').focus({preventScroll: true});
      }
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

  // --- Start -----------------------------------------------------------------------------------
  function words() {
    const list = [];
    for (const name of ['frames', 'keys']) {
      if (testSetting(name) !== null) list.push(`--${name}=${testSetting(name)}`);
    }
    for (const name of ['from', 'until']) {
      if (params.has(name)) list.push(`--${name}=${params.get(name)}`);
    }
    if (testSetting('bench') !== null) list.push('--bench');
    // The show's own command-line parameters, blank-separated: the sound
    // kit takes its options from the second on.
    if (testSetting('parameters') !== null) {
      list.push('--', ...testSetting('parameters').split(' ').filter((w) => w !== ''));
    }
    return list;
  }

  // Fetches the files with their progress: resolves to their bytes, and a
  // program's WebAssembly (NAME.wasm) to its compiled module. That one is
  // compiled while it arrives, from the response itself, so that the
  // browser can keep its compiled code for the next visit; a copy of the
  // response counts its bytes. Where the browser cannot compile it so (or
  // the server gives it another type), the bytes go to the program instead.
  function fetchAll(names, onProgress) {
    const sizes = names.map(() => 0);
    const got = names.map(() => 0);
    const report = () => {
      const total = sizes.reduce((a, b) => a + b, 0);
      onProgress(total > 0 ? got.reduce((a, b) => a + b, 0) / total : 0);
    };
    return Promise.all(names.map(async (name, i) => {
      const fetched = await fetch(name, {credentials: 'same-origin'}).catch(() => {
        throw new Error(`the page cannot load ${name}: the connection to the server failed`);
      });
      if (!fetched.ok) {
        throw new Error(`the page cannot load ${name}: the server answered ${fetched.status} ${fetched.statusText}`.trim());
      }
      sizes[i] = Number(fetched.headers.get('Content-Length')) || 1;
      const streamed = name.endsWith('.wasm') && typeof WebAssembly.compileStreaming === 'function';
      const response = streamed ? fetched.clone() : fetched;
      const module = streamed ? WebAssembly.compileStreaming(fetched).catch(() => null) : null;
      if (!response.body || !response.body.getReader) {
        const bytes = new Uint8Array(await response.arrayBuffer());
        got[i] = sizes[i];
        report();
        return (module && await module) || bytes;
      }
      const reader = response.body.getReader();
      const parts = [];
      for (;;) {
        const {done, value} = await reader.read().catch(() => {
          throw new Error(`the page cannot load ${name}: the connection broke off after ${got[i]} bytes`);
        });
        if (done) break;
        parts.push(value);
        got[i] += value.length;
        report();
      }
      const bytes = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
      let at = 0;
      for (const part of parts) { bytes.set(part, at); at += part.length; }
      got[i] = sizes[i];
      report();
      return (module && await module) || bytes;
    }));
  }

  // show.data: a 4-byte length, a JSON list of {name, size}, the bytes.
  // A file that does not read so gets plain words that name it.
  function unpack(bytes) {
    const damaged = (why) => new Error(`the show's data file show.data is damaged: ${why}. ` +
        'Load the page again; if it stays so, the site needs its files copied again');
    if (bytes.length < 4) throw damaged(`it has ${bytes.length} bytes, too few to hold anything`);
    const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    const length = view.getUint32(0, true);
    if (length > bytes.length - 4) throw damaged('its list of files is cut short');
    let list = null;
    try {
      list = JSON.parse(new TextDecoder('utf-8', {fatal: true}).decode(bytes.subarray(4, 4 + length)));
    } catch {
      list = null;
    }
    const good = Array.isArray(list) && list.every((file) => file && typeof file.name === 'string' &&
        /^(data|tables)\/[A-Za-z0-9._-]+$/.test(file.name) && Number.isSafeInteger(file.size) && file.size >= 0);
    if (!good) throw damaged('its list of files does not read');
    const total = list.reduce((sum, file) => sum + file.size, 0);
    if (4 + length + total !== bytes.length) {
      throw damaged(`it has ${bytes.length} bytes where its list of files makes ${4 + length + total}`);
    }
    let at = 4 + length;
    return list.map((file) => {
      const content = bytes.subarray(at, at + file.size);
      at += file.size;
      return {name: file.name, bytes: content};
    });
  }

  // The title card's lengths, from the tables the site carries.
  function tableLength(files, answer) {
    const file = files.find((f) => f.name === `tables/steps-${answer}.tsv`);
    if (!file) return 0;
    const lines = new TextDecoder().decode(file.bytes).trim().split('\n');
    const last = lines[lines.length - 1].split('\t');
    return Number(last[2]) / 1e12;
  }

  // The program (`script` and its WebAssembly, either engine: a compiled
  // module or its bytes), started with `words` on the command line once its
  // runtime is up.
  function startEngine(script, wasm, files) {
    return new Promise((resolve, reject) => {
      const compiled = wasm instanceof WebAssembly.Module;
      // Into the object start() made, which study.js may have added to.
      Object.assign(window.Module, {
        page,
        ...(compiled ? {
          instantiateWasm: (imports, receive) => {
            WebAssembly.instantiate(wasm, imports).then((instance) => receive(instance, wasm), reject);
            return {};
          },
        } : {wasmBinary: wasm.buffer}),
        noInitialRun: true,
        print: (line) => { state.lastLine = line; console.log(line); },
        printErr: (line) => { state.lastLine = line; console.warn(line); },
        onAbort: (what) => showError(`brenthaly: the program stopped (${what})`),
        onRuntimeInitialized: () => {
          const FS = window.Module.FS;
          for (const dir of ['/data', '/tables', '/run']) FS.mkdir(dir);
          for (const file of files) FS.writeFile(`/${file.name}`, file.bytes);
          resolve();
          window.Module.callMain(words());
        },
      });
      const element = document.createElement('script');
      element.src = script;
      element.onerror = () => reject(new Error(`cannot load ${script}`));
      document.body.append(element);
    });
  }

  // The study view's script and style, only for ?study: loaded before the
  // program starts, so that the script adds its side to the module object.
  function studyScripts() {
    if (!params.has('study') || test) return Promise.resolve();
    const style = document.createElement('link');
    style.rel = 'stylesheet';
    style.href = 'study.css';
    document.head.append(style);
    return new Promise((resolve, reject) => {
      const script = document.createElement('script');
      script.src = 'study.js';
      script.onload = () => resolve();
      script.onerror = () => reject(new Error('cannot load study.js'));
      document.body.append(script);
    });
  }
  // "How is this done?": the study view of the frame on screen, in a tab of
  // its own, the show paused meanwhile. From a link (`link`) its own click
  // opens the tab; from the key, the page does.
  function studyNow(link) {
    const address = studyAddress();
    if (['playing', 'seeking', 'question'].includes(state.phase) && !clock.paused) setPaused(true);
    const what = shown ? `frame ${shown.number}` : 'the show\'s start';
    if (link) {
      link.href = address;
      if (link.target !== '_blank') return;
    } else {
      const tab = window.open(address, '_blank');
      if (!tab) {
        say(`The browser did not open a new tab for the study view: ${address}`);
        return;
      }
      tab.opener = null;
    }
    say(`The study view of ${what} opens in a new tab`);
  }
  for (const id of ['study-now', 'study-link']) {
    $(id).addEventListener('click', (event) => studyNow(event.currentTarget));
  }
  // The study view at the frame on screen (or at the link's moment).
  function studyAddress() {
    const url = new URL(location.href);
    const keep = new URLSearchParams();
    keep.set('study', '');
    if (state.answer !== null) keep.set('answer', state.answer);
    if (shown) keep.set('frame', String(shown.number));
    else if (params.has('from')) keep.set('from', params.get('from'));
    url.search = keep.toString().replace('study=', 'study');
    return url.toString();
  }

  function start() {
    // The program's module object, made now so that study.js (loaded after
    // this script) can add its side to it before the program starts.
    window.Module = {page};
    if (test || params.has('study')) {
      titleCard.hidden = true;
      controls.hidden = true;
    }
    const kept = storedVolume();
    setVolume(kept.volume, kept.muted);
    updatePlayButton();
    updateFullscreenButton();
    updateNewTabLinks();
    $('fullscreen').hidden = !embed.fullscreen && !embed.framed;
    $('study-link').href = studyAddress();
    if (typeof WebAssembly !== 'object') {
      showError('brenthaly: this browser cannot run WebAssembly, which the show needs');
      return;
    }
    if (!test && !sound.available) {
      showError(window.isSecureContext === false
          ? 'brenthaly: the show\'s music needs the page at a secure address (https, or on this machine)'
          : 'brenthaly: this browser has no Web Audio with AudioWorklet, which the show needs for its music');
      return;
    }
    setPhase('loading');
    startButton.disabled = true;
    drawLoading(0, 'Loading the show…');
    // The program engine.js chose, and its WebAssembly beside it.
    const engine = window.brenthalyEngine.script;
    fetchAll([engine.replace(/\.js$/, '.wasm'), 'show.data'], (fraction) => {
      if (!shown) drawLoading(fraction, `Loading the show… ${Math.round(fraction * 100)} %`);
    }).then(([wasm, data]) => {
      const files = unpack(data);
      const lengths = [tableLength(files, 1), tableLength(files, 0)];
      // With an answer in the address, the program gives its own length.
      if (!show.known && state.answer === null && lengths[0] > 0) {
        $('length').textContent = `Length ${clockText(lengths[0])} on a 486, ${clockText(lengths[1])} on a 386.`;
      }
      drawLoading(1, 'Starting…');
      clock.rebase = true;
      return studyScripts().then(() => startEngine(engine, wasm, files));
    }).catch((e) => showError('brenthaly: ' + (e && e.message ? e.message : String(e))));
  }

  start();
})();
