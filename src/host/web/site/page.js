// The page of the browser build: a player for the show. It loads the
// program and its data (one file), draws the load's progress on the canvas,
// shows a title card, and then the machine's frames at the times the show's
// clock gives them, with the sound through an AudioWorklet. Keys go to the
// machine while the picture has the focus; the control bar, the chapter list
// and the answer buttons are the page's own. The address follows what is
// watched. With ?test in the address it runs unpaced, without sound, and
// leaves the run's trace in window.brenthalyResult.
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
  const kAskStep = 'AskCpuClassAndStartMusic';

  const $ = (id) => document.getElementById(id);
  const stage = $('stage');
  const screen = $('screen');
  const titleCard = $('title-card');
  const startButton = $('start-button');
  const questionCard = $('question');
  const endCard = $('end-card');
  const messageLine = $('message');
  const errorLine = $('error');
  const focusHint = $('focus-hint');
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
  };

  function setPhase(phase) {
    if (state.phase === 'error') return;
    state.phase = phase;
    titleCard.hidden = phase !== 'title' && phase !== 'loading';
    stage.classList.toggle('before', phase === 'title' || phase === 'loading');
    questionCard.hidden = phase !== 'question' || test;
    endCard.hidden = phase !== 'ended';
    if (phase === 'ended') showControls();
    updateMessage();
    updateFocusHint();
    updatePlayButton();
  }

  function showError(text) {
    if (state.phase === 'error') return;
    state.phase = 'error';
    // Before the show has shown anything the title card stays, without its
    // start button.
    titleCard.hidden = shown !== null;
    startButton.hidden = true;
    for (const note of titleCard.querySelectorAll('.sound-note')) note.hidden = true;
    stage.classList.add('before');
    questionCard.hidden = true;
    endCard.hidden = true;
    messageLine.hidden = true;
    focusHint.hidden = true;
    errorLine.textContent = text;
    errorLine.hidden = false;
    if (!shown) drawLoading(null, '');
    document.title = test ? document.title : 'BrEnthaLy · stopped';
    if (test && !window.brenthalyResult) {
      window.brenthalyResult = {exitCode: -1, error: text, trace: [], soundHash: ''};
      document.title = 'brenthaly: done';
    }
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
      this.context.addEventListener('statechange', () => this.stateChanged());
      this.context.audioWorklet.addModule('sound-worklet.js').then(() => {
        this.node = new AudioWorkletNode(this.context, 'show-sound', {
          numberOfInputs: 0, numberOfOutputs: 1, outputChannelCount: [2],
          processorOptions: {depth: kSoundDepth},
        });
        this.node.port.onmessage = (event) => { this.report = event.data; };
        this.gain = new GainNode(this.context, {gain: this.muted ? 0 : this.volume});
        this.node.connect(this.gain).connect(this.context.destination);
        if (params.has('soundlevel')) {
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
    resume() { if (this.context) this.context.resume(); },
  };

  // --- Pictures ----------------------------------------------------------------
  // Frames wait here until the clock reaches the end of their scan. Their
  // pictures are a fixed set of ImageData, filled in turn.
  const queue = [];
  const pictures = {list: [], next: 0, width: 0, height: 0};
  let queuedImage = null;
  let shown = null;  // {number, end, image}
  let drawn = null;  // the image on the canvas, and at which size
  const frameCanvas = document.createElement('canvas');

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
    // A tall window (a phone upright) has the picture at the top and room
    // for the cards and the controls below it.
    if (h - box.h > h / 4) box.y = 0;
    return box;
  }

  // Places the canvas over the 4:3 box at `w` x `h` device pixels.
  const ring = $('screen-ring');
  function place(box, ratio, whole) {
    screen.style.imageRendering = whole ? 'pixelated' : 'auto';
    for (const style of [screen.style, ring.style]) {
      style.left = `${box.x / ratio}px`;
      style.top = `${box.y / ratio}px`;
      style.width = `${box.w / ratio}px`;
      style.height = `${box.h / ratio}px`;
    }
  }

  // Nearest-neighbour to the largest whole multiple of the frame that fits
  // the 4:3 box, then smooth to the box: square-edged pixels at any size.
  // When the box is a whole multiple itself, the canvas holds the frame at
  // its own size and the browser scales it without smoothing; otherwise the
  // canvas holds the whole multiple and the browser smooths it to the box.
  function draw(picture) {
    const image = picture.image;
    const ratio = window.devicePixelRatio || 1;
    const box = letterbox(Math.round(stage.clientWidth * ratio), Math.round(stage.clientHeight * ratio));
    if (box.w <= 0 || box.h <= 0) return;
    const key = `${box.w}x${box.h}`;
    if (drawn && drawn.serial === picture.serial && drawn.key === key) return;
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
    if (!drawn || drawn.layout !== layout) place(box, ratio, whole);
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
    drawn = {serial: picture.serial, key, layout};
  }

  // The load's progress on the canvas, before the show has a frame.
  // Without a fraction, the canvas is black with the text alone.
  function drawLoading(fraction, text) {
    const ratio = window.devicePixelRatio || 1;
    const box = letterbox(Math.round(stage.clientWidth * ratio), Math.round(stage.clientHeight * ratio));
    if (box.w <= 0 || box.h <= 0) return;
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

  // --- The show's table: steps, chapters, length ----------------------------------
  const show = {
    steps: [],          // {step, n, t}
    chapters: [],       // {title, step, n, t}
    length: 0,
    chapterOfStep: new Map(),  // "NAME#N" -> chapter index
    known: false,
  };
  let currentStep = null;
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
    markChapter();
    updateTime(true);
  }

  function markChapter() {
    let chapter = -1;
    if (currentStep && show.chapterOfStep.has(currentStep)) chapter = show.chapterOfStep.get(currentStep);
    if (chapter === currentChapter) return;
    currentChapter = chapter;
    chapterItems.forEach((item, i) => {
      item.classList.toggle('current', i === chapter);
      const button = item.firstChild;
      if (i === chapter) button.setAttribute('aria-current', 'true'); else button.removeAttribute('aria-current');
    });
    const title = chapter >= 0 ? show.chapters[chapter].title : '';
    chapterNow.textContent = title;
    if (!test) document.title = title ? `${title} · BrEnthaLy` : 'BrEnthaLy · a 1995 PC demo by QuOrVaXe';
    if (chapter >= 0 && state.phase === 'playing') followAddress(show.chapters[chapter]);
  }

  // --- The address follows what is watched ---------------------------------------
  function momentAddress(from) {
    const url = new URL(location.href);
    const keep = new URLSearchParams();
    if (state.answer !== null) keep.set('answer', state.answer);
    if (from !== undefined) keep.set('from', from);
    for (const name of ['until', 'parameters']) if (params.has(name)) keep.set(name, params.get(name));
    url.search = keep.toString();
    return url.toString();
  }
  function followAddress(chapter) {
    if (test || state.answer === null) return;
    const from = chapter.n > 1 ? `${chapter.step}#${chapter.n}` : chapter.step;
    history.replaceState(null, '', momentAddress(from));
  }
  function copyLink() {
    const t = Math.max(0, clock.last);
    const link = momentAddress(state.answer === null ? undefined : t.toFixed(2));
    history.replaceState(null, '', link);
    const done = () => say('The link to this moment is copied.');
    if (navigator.clipboard && navigator.clipboard.writeText) {
      navigator.clipboard.writeText(link).then(done, () => say('The address bar holds the link to this moment.'));
    } else {
      say('The address bar holds the link to this moment.');
    }
  }

  // --- Messages, time, progress ----------------------------------------------------
  let said = null;
  function say(text) {
    said = {text, until: performance.now() + 2500};
    updateMessage();
  }
  function updateMessage() {
    let text = '';
    if (state.phase === 'seeking') text = `Going to ${state.seekTarget}…`;
    else if (clock.paused && state.phase === 'playing') text = 'Paused';
    if (said && performance.now() < said.until) text = said.text; else said = null;
    if (messageLine.textContent !== text) messageLine.textContent = text;
    messageLine.hidden = text === '' || state.phase === 'error';
  }
  let shownSecond = -1;
  let dragging = null;  // the time under the pointer while the bar is dragged
  function updateTime(force) {
    const t = dragging !== null ? dragging : Math.max(0, clock.last);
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
  function updatePlayButton() {
    const paused = clock.paused;
    playButton.setAttribute('aria-label', paused ? 'Play' : 'Pause');
    playButton.title = paused ? 'Play (Pause key)' : 'Pause (Pause key)';
    playButton.firstChild.textContent = paused ? '\u25B6' : '\u275A\u275A';
  }
  function updateFocusHint() {
    const watching = state.phase === 'playing' || state.phase === 'question';
    focusHint.hidden = test || !watching || document.activeElement === screen;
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
    setPhase('seeking');
  }
  function seekTo(t) { seek(Math.max(0, Math.min(show.length, t)).toFixed(3)); }
  function seekChapter(delta) {
    if (show.chapters.length === 0) return;
    let i = chapterAt(clock.last);
    // Back within 3 s of a chapter's start goes to the one before.
    if (delta < 0 && clock.last - show.chapters[i].t > 3) delta = 0;
    i = Math.max(0, Math.min(show.chapters.length - 1, i + delta));
    seek(`${show.chapters[i].step}#${show.chapters[i].n}`);
  }
  function toggleFullscreen() {
    if (document.fullscreenElement) document.exitFullscreen();
    else if (stage.requestFullscreen) stage.requestFullscreen().catch(() => {});
  }
  function screenshot() {
    if (!shown || !shown.image) return;
    const image = shown.image.image;
    const canvas = document.createElement('canvas');
    canvas.width = image.width;
    canvas.height = image.height;
    canvas.getContext('2d').putImageData(image, 0, 0);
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
  function setVolume(volume, muted) {
    volume = Math.max(0, Math.min(1, volume));
    volumeSlider.value = String(volume);
    muteButton.setAttribute('aria-pressed', String(muted));
    muteButton.setAttribute('aria-label', muted ? 'Sound off: turn it on' : 'Mute');
    sound.setVolume(volume, muted);
  }

  // --- The player's keys ---------------------------------------------------------------
  // The player's own keys, as the native window has them; every other key
  // goes to the show while the picture has the focus. Tab always moves the
  // focus, as on any page.
  const kPlayerKeys = [
    {id: 'pause', keys: ['Pause'], what: 'pause the show and its music, and go on', act: () => togglePause()},
    {id: 'fullscreen', keys: ['Alt+Enter', 'F11'], what: 'toggle fullscreen', act: () => toggleFullscreen()},
    {id: 'next-part', keys: ['Alt+Right'], what: 'the next chapter', act: () => seekChapter(1)},
    {id: 'previous-part', keys: ['Alt+Left'], what: 'the chapter before (within 3 s of its start; later, its own start)',
     act: () => seekChapter(-1)},
    {id: 'restart', keys: ['Alt+Home'], what: 'start the show again', act: () => seekTo(0)},
    {id: 'seek-forward', keys: ['Ctrl+Right'], what: '10 s forward', act: () => seekTo(clock.last + 10)},
    {id: 'seek-back', keys: ['Ctrl+Left'], what: '10 s back', act: () => seekTo(clock.last - 10)},
    {id: 'volume-up', keys: ['Ctrl+Up'], what: 'volume up', act: () => setVolume(Number(volumeSlider.value) + 0.1, false)},
    {id: 'volume-down', keys: ['Ctrl+Down'], what: 'volume down',
     act: () => setVolume(Number(volumeSlider.value) - 0.1, sound.muted)},
    {id: 'mute', keys: ['Ctrl+M'], what: 'mute, and again to hear', act: () => setVolume(Number(volumeSlider.value), !sound.muted)},
    {id: 'screenshot', keys: ['Ctrl+S'], what: 'save the frame on screen as a PNG file', act: () => screenshot()},
  ];
  const kKeyNames = {Enter: ['Enter', 'NumpadEnter'], Right: ['ArrowRight'], Left: ['ArrowLeft'], Up: ['ArrowUp'],
                     Down: ['ArrowDown'], Home: ['Home'], Pause: ['Pause'], F11: ['F11'], M: ['KeyM'], S: ['KeyS']};
  function chordOf(event) {
    const mods = `${event.ctrlKey ? 'Ctrl+' : ''}${event.altKey ? 'Alt+' : ''}${event.shiftKey ? 'Shift+' : ''}`;
    for (const [name, codes] of Object.entries(kKeyNames)) if (codes.includes(event.code)) return mods + name;
    return null;
  }
  function playerKey(event) {
    const chord = chordOf(event);
    return chord ? kPlayerKeys.find((k) => k.keys.includes(chord)) : undefined;
  }
  (function listKeys() {
    const help = $('keys-help');
    const intro = document.createElement('span');
    intro.textContent = 'As in 1995, the show takes its keys from the keyboard: click the picture (or Tab to it) ' +
        'and type; during the question, 1 or 0 and Enter, or the two buttons. A key after the opening pictures ' +
        'skips the rest of the show, and later keys end the effect that is running. The player\'s own keys: ';
    help.append(intro);
    kPlayerKeys.forEach((key, i) => {
      key.keys.forEach((name, j) => {
        if (j > 0) help.append(' or ');
        const kbd = document.createElement('kbd');
        kbd.textContent = name;
        help.append(kbd);
      });
      help.append(` ${key.what}${i + 1 < kPlayerKeys.length ? '; ' : '.'}`);
    });
  })();

  function togglePause() {
    if (!['playing', 'seeking', 'question'].includes(state.phase)) return;
    sound.unlock();
    setPaused(!clock.paused);
  }

  // --- The show's keys --------------------------------------------------------------------
  // KeyboardEvent.code to the key's USB usage, which is SDL's scan code.
  const kUsage = {
    Escape: 41, Digit1: 30, Digit2: 31, Digit3: 32, Digit4: 33, Digit5: 34, Digit6: 35, Digit7: 36, Digit8: 37,
    Digit9: 38, Digit0: 39, Minus: 45, Equal: 46, Backspace: 42,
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
  }
  window.addEventListener('keydown', (event) => {
    const key = playerKey(event);
    if (key) {
      event.preventDefault();
      if (!event.repeat) key.act();
      return;
    }
    if (event.code === 'Tab') showControls();
  });
  screen.addEventListener('keydown', (event) => {
    if (playerKey(event) || event.code === 'Tab') return;
    // The browser's own shortcuts stay the browser's.
    if (event.ctrlKey || event.metaKey) return;
    const usage = kUsage[event.code];
    if (usage === undefined) return;
    event.preventDefault();
    sound.unlock();
    let mod = 0;
    if (event.shiftKey) mod |= kModShift;
    if (event.altKey) mod |= kModAlt;
    if (event.getModifierState && event.getModifierState('NumLock')) mod |= kModNum;
    if (event.getModifierState && event.getModifierState('CapsLock')) mod |= kModCaps;
    showKey(usage, mod);
  });
  screen.addEventListener('focus', updateFocusHint);
  screen.addEventListener('blur', updateFocusHint);
  screen.addEventListener('pointerdown', () => { sound.unlock(); });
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

  // --- The control bar ---------------------------------------------------------------------
  let idleTimer = 0;
  function showControls() {
    stage.classList.remove('idle');
    clearTimeout(idleTimer);
    idleTimer = setTimeout(() => {
      const busy = dragging !== null || controls.matches(':hover') || state.phase !== 'playing' || clock.paused ||
          !about.hidden;
      if (busy) showControls(); else stage.classList.add('idle');
    }, kIdleMs);
  }
  stage.addEventListener('pointermove', showControls);
  stage.addEventListener('pointerdown', showControls);
  controls.addEventListener('focusin', showControls);
  playButton.addEventListener('click', () => togglePause());
  muteButton.addEventListener('click', () => setVolume(Number(volumeSlider.value), !sound.muted));
  volumeSlider.addEventListener('input', () => setVolume(Number(volumeSlider.value), false));
  loopButton.addEventListener('click', () => {
    loopButton.setAttribute('aria-pressed', String(loopButton.getAttribute('aria-pressed') !== 'true'));
  });
  $('copy-link').addEventListener('click', copyLink);
  const about = $('about');
  const chaptersButton = $('chapters-button');
  function openChapters(open) {
    about.hidden = !open;
    chaptersButton.setAttribute('aria-expanded', String(open));
    if (open) {
      const current = about.querySelector('li.current button') || about.querySelector('#chapters button');
      if (current) current.focus({preventScroll: false});
      showControls();
    }
  }
  chaptersButton.addEventListener('click', () => openChapters(about.hidden));
  $('about-close').addEventListener('click', () => { openChapters(false); chaptersButton.focus(); });
  about.addEventListener('keydown', (event) => {
    if (event.code !== 'Escape') return;
    openChapters(false);
    chaptersButton.focus();
  });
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
    const moves = {ArrowRight: () => seekTo(clock.last + 5), ArrowLeft: () => seekTo(clock.last - 5),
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
    time: clock.last,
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
    error: errorLine.hidden ? '' : errorLine.textContent,
    secondPass: state.secondPass || null,
  });
  // For benches and the study view: seeks as the controls make them.
  window.brenthalyPlayer = {seek: (target) => seek(target)};

  // --- The display loop ------------------------------------------------------------------------
  const stepMarks = [];     // steps of the running show, until their time comes
  function tick() {
    const t = showTime();
    let next = null;
    // With ?paused the first frame is the one held, whatever came with it.
    const one = pauseAtStart && !state.pausedOnce;
    while (queue.length > 0 && queue[0].end <= t) {
      next = queue.shift();
      if (one) break;
    }
    if (next) {
      shown = next;
      if (state.firstFrameAt === null && state.startedAt !== null) state.firstFrameAt = performance.now();
      if (state.seekAt !== null && state.seekShownAt === null && state.phase === 'playing') {
        state.seekShownAt = performance.now();
      }
      if (pauseAtStart && !state.pausedOnce) {
        state.pausedOnce = true;
        setPaused(true);
      }
    }
    while (stepMarks.length > 0 && stepMarks[0].t <= t) {
      const mark = stepMarks.shift();
      currentStep = `${mark.name}#${mark.n}`;
      state.visited.push({step: currentStep, t: mark.t});
      if (mark.name === kAskStep && state.answer === null && state.phase !== 'seeking') setPhase('question');
      markChapter();
    }
    if (shown && shown.image) draw(shown.image);
    if (!stage.classList.contains('idle') || document.activeElement === progress) updateTime(false);
    if (said) updateMessage();
    requestAnimationFrame(tick);
  }
  window.addEventListener('resize', () => { if (shown && shown.image) { drawn = null; draw(shown.image); } });

  // --- What the program calls ------------------------------------------------------------------
  let startPressed = false;
  startButton.addEventListener('click', () => {
    if (startButton.disabled) return;
    state.startedAt = performance.now();
    sound.unlock();
    setPhase('playing');
    screen.focus({preventScroll: true});
    showControls();
    // The program, which looks for the press, starts in a task of its own.
    startPressed = true;
  });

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
      if ((state.phase === 'seeking' && !state.seekPending) || state.phase === 'ended') setPhase('playing');
      addFrame(number, begin, end, width, height, rgba);
    },
    sound(begin, rate, channels, samples) { sound.block(begin, rate, channels, samples); },
    step(name, n, t) {
      if (name !== kAskStep && state.phase === 'question') setPhase('playing');
      stepMarks.push({name, n, t});
    },
    seeking(target) {
      if (target !== '') {
        const chapter = show.chapters.find((c) => `${c.step}#${c.n}` === target || c.step === target);
        state.seekTarget = chapter ? chapter.title : (isNaN(Number(target)) ? target.replace(/#1$/, '') : clockText(Number(target)));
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
        if (!shown) drawLoading(null, '');
        startButton.disabled = false;
        if (!document.activeElement || document.activeElement === document.body) startButton.focus({preventScroll: true});
      }
      return startPressed;
    },
    loops() { return loopButton.getAttribute('aria-pressed') === 'true'; },
    secondPass(snapshots, bytes, musicBytes, seconds) { state.secondPass = {snapshots, bytes, musicBytes, seconds}; },
    finished(code, message) {
      state.finished = {exitCode: code, message};
      if (code !== 0) {
        showError(message || state.lastLine || `brenthaly: the show ended with exit code ${code}`);
        return;
      }
      setPhase('ended');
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
    for (const name of ['frames', 'keys', 'from', 'until']) {
      if (params.has(name)) list.push(`--${name}=${params.get(name)}`);
    }
    if (params.has('bench')) list.push('--bench');
    // The show's own command-line parameters, blank-separated: the sound
    // kit takes its options from the second on.
    if (params.has('parameters')) list.push('--', ...params.get('parameters').split(' ').filter((w) => w !== ''));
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
      const fetched = await fetch(name, {credentials: 'same-origin'});
      if (!fetched.ok) throw new Error(`cannot load ${name} (${fetched.status})`);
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
        const {done, value} = await reader.read();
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
  function unpack(bytes) {
    const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    const length = view.getUint32(0, true);
    const list = JSON.parse(new TextDecoder().decode(bytes.subarray(4, 4 + length)));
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

  function start() {
    // The program's module object, made now so that study.js (loaded after
    // this script) can add its side to it before the program starts.
    window.Module = {page};
    if (test || params.has('study')) {
      titleCard.hidden = true;
      controls.hidden = true;
    }
    setVolume(1, false);
    updatePlayButton();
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
      if (!show.known && lengths[0] > 0) {
        $('length').textContent = `Length ${clockText(lengths[0])} on a 486, ${clockText(lengths[1])} on a 386.`;
      }
      drawLoading(1, 'Starting…');
      clock.rebase = true;
      if (!test) requestAnimationFrame(tick);
      return startEngine(engine, wasm, files);
    }).catch((e) => showError('brenthaly: ' + (e && e.message ? e.message : String(e))));
  }

  start();
})();
