// The web caller's terminal: xterm.js as Debian's node-xterm ships it (its
// CommonJS modules, since Debian ships no browser bundle of it), 80 by 24,
// speaking to the door over a WebSocket in binary frames. The modules come
// with this script in veldrask-page.js (made by make-page where the page is
// served); without it, they are loaded here one by one. The door's bytes
// come as UTF-8 with ANSI screen clearing; the keys typed go as UTF-8. A
// closed tab closes the socket, which ends the door.
(function () {
  'use strict';

  const loaded = {};
  const bundled = window.veldraskModules || {};
  const xtermBase = new URL('./xterm/', document.baseURI).href;

  /** A require() for the CommonJS modules below `base`, a URL. */
  function requireFrom(base) {
    return function require(name) {
      const url = new URL(name.endsWith('.js') ? name : name + '.js', base).href;
      if (loaded[url]) return loaded[url].exports;
      const inBundle = url.startsWith(xtermBase) && bundled[url.slice(xtermBase.length)];
      if (inBundle) {
        const module = { exports: {} };
        loaded[url] = module;
        inBundle(requireFrom(url), module, module.exports);
        return module.exports;
      }
      const request = new XMLHttpRequest();
      request.open('GET', url, false);
      request.send();
      if (request.status !== 200) throw new Error('cannot load ' + url);
      const module = { exports: {} };
      loaded[url] = module;
      const body = new Function('require', 'module', 'exports',
                                request.responseText + '\n//# sourceURL=' + url);
      body(requireFrom(url), module, module.exports);
      return module.exports;
    };
  }

  const state = document.getElementById('state');
  const again = document.getElementById('again');
  again.onclick = function () { location.reload(); };

  let Terminal;
  try {
    Terminal = requireFrom(document.baseURI)('./xterm/public/Terminal.js').Terminal;
  } catch (error) {
    // Without its terminal the page can show the caller nothing: say so,
    // and call nobody.
    state.textContent = 'The terminal cannot be shown: the server lacks xterm.js ' +
                        '(Debian package node-xterm). Tell the board\'s sysop.';
    document.body.classList.add('ended');
    return;
  }
  const terminal = new Terminal({ cols: 80, rows: 24, cursorBlink: true, scrollback: 0 });
  terminal.open(document.getElementById('terminal'));
  terminal.focus();
  // What the screen shows, for whoever checks the page.
  window.veldraskScreen = function () {
    terminal.selectAll();
    const text = terminal.getSelection();
    terminal.clearSelection();
    return text;
  };

  const address = (location.protocol === 'https:' ? 'wss://' : 'ws://') + location.host +
                  location.pathname.replace(/[^/]*$/, '');
  const socket = new WebSocket(address);
  socket.binaryType = 'arraybuffer';
  const decoder = new TextDecoder('utf-8');
  const encoder = new TextEncoder();
  let opened = false;
  socket.onopen = function () {
    opened = true;
    state.textContent = 'Connected.';
  };
  socket.onmessage = function (event) {
    terminal.write(decoder.decode(new Uint8Array(event.data), { stream: true }));
  };
  socket.onclose = function () {
    // A call refused before it began: every line busy (the server answers
    // 429), or the board not there.
    state.textContent = opened ? 'The call has ended.'
                               : 'The board could not take the call: its lines may all be busy. ' +
                                 'Try again in a moment.';
    document.body.classList.add('ended');
    again.hidden = false;
  };
  terminal.on('data', function (keys) {
    if (socket.readyState === WebSocket.OPEN) socket.send(encoder.encode(keys));
  });
})();
