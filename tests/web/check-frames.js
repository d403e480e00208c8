// The web node against large WebSocket messages, as xterm.js sends a paste:
// one message for the whole paste. A raw WebSocket client (the ws module
// that the DevTools client brings) reaches Add and pastes in one message.
// Usage: node check-frames.js URL whole SIZE   (the paste, then the menu back)
//        node check-frames.js URL closed SIZE COUNT   (COUNT callers at once,
//          each closing its connection as soon as its paste has left)
'use strict';

const WebSocket = require('ws');

const [url, mode, size, count] = process.argv.slice(2);
const kLine = 'x'.repeat(30) + '\r';

/** The paste: whole lines of `kLine` in at most `bytes`, then the entry's end. */
function paste(bytes) {
  return kLine.repeat(Math.floor((bytes - 1) / kLine.length)) + '*';
}

/**
 * One caller adding to `file`: resolves once `done` says so of what came
 * after the paste, or the call ends.
 */
function call(file, onAddScreen, done) {
  return new Promise((resolve, reject) => {
    const socket = new WebSocket(url);
    let tail = '';
    let stage = 'menu';
    const timer = setTimeout(() => reject(new Error('stuck at ' + stage + ': ' + tail)), 60000);
    const finish = (how) => {
      clearTimeout(timer);
      resolve(how);
    };
    socket.on('message', (data) => {
      tail = (tail + Buffer.from(data).toString('latin1')).slice(-4096);
      if (stage === 'menu' && tail.includes('Choice')) {
        stage = 'add';
        tail = '';
        socket.send(Buffer.from('b' + file + '\r'));
      } else if (stage === 'add' && tail.includes('*'.repeat(75))) {
        stage = 'pasted';
        tail = '';
        onAddScreen(socket, finish);
      } else if (stage === 'pasted' && done(tail)) {
        finish('menu');
        socket.close();
      }
    });
    socket.on('close', () => finish('closed'));
    socket.on('error', (error) => reject(error));
  });
}

async function main() {
  const bytes = Number(size);
  if (mode === 'whole') {
    const started = Date.now();
    const how = await call('paste', (socket) => socket.send(Buffer.from(paste(bytes))),
                           (tail) => tail.includes('MAIN MENU'));
    if (how !== 'menu') throw new Error('the call ended before the menu came back');
    console.log('a paste of ' + bytes + ' bytes in one message: the menu back after ' +
                (Date.now() - started) + ' ms');
    return;
  }
  const callers = [];
  for (let i = 0; i < Number(count); ++i) {
    // Each to a file of its own: two Adds to one file would wait for each other.
    callers.push(call('closed' + i, (socket, finish) => {
      socket.send(Buffer.from(paste(bytes)), () => {
        socket.terminate();
        finish('closed');
      });
    }, () => false));
  }
  await Promise.all(callers);
  console.log(count + ' callers closed right after a paste of ' + bytes + ' bytes each');
}

main().then(() => process.exit(0), (error) => {
  console.error(error.message);
  process.exit(1);
});
