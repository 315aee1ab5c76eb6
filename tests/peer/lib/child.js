'use strict';
// One DOSBox-X session, in a process of its own (the emulator cannot be started
// twice in one process). The parent sends {packageDir, conf, files, endMarker}:
// packageDir holds node_modules, files are {name, path} on the host. It gets
// back {kind: 'stdout', text} for every piece of standard output, then one of
//   {kind: 'done'}          the end marker appeared on standard output
//   {kind: 'crash', error}  the emulator threw or aborted
//   {kind: 'setup', error}  the package or a file could not be read: no session
// The parent owns the time-out and kills this process when it passes.
const fs = require('fs');
const path = require('path');

let stdout = '';
let reported = false;

function report(message) {
    if (reported)
        return;
    reported = true;
    // Exit only once the message is out: the emulator is torn down with us.
    process.send(message, () => process.exit(message.kind === 'done' ? 0 : 3));
}

function crashed(error) {
    report({kind: 'crash', error: String((error && error.stack) || error)});
}

// An abort inside the emulator (a WebAssembly RuntimeError) arrives here.
process.on('uncaughtException', crashed);
process.on('unhandledRejection', crashed);
process.on('disconnect', () => process.exit(4));

// Key codes are GLFW's, as the emulator takes them; an array is a chord (Ctrl+Z).
const KEY_DELAY_MS = 60;

async function typeKeys(ci, codes) {
    for (const code of codes) {
        ci.simulateKeyPress(...[].concat(code));
        await new Promise(done => setTimeout(done, KEY_DELAY_MS));
    }
}

// A program that empties the type-ahead before it reads throws away keys that
// arrive before it gets there, however soon after its question they come. The
// probe key (one the program passes over, such as Enter on an empty line) is
// pressed until the program echoes something: from then on it is reading.
// Whether standard output grows past `length` while the probe waits for its
// echo; a probe that had no echo by then is pressed again (a second one that
// arrives after all is a line passed over too).
const PROBE_WAIT_MS = 500;

async function grown(length) {
    for (let waited = 0; waited < PROBE_WAIT_MS; waited += KEY_DELAY_MS) {
        if (stdout.length > length)
            return true;
        await new Promise(done => setTimeout(done, KEY_DELAY_MS));
    }
    return stdout.length > length;
}

async function probeKeys(ci, code, echoed) {
    for (;;) {
        const before = stdout.length;
        await typeKeys(ci, [code]);
        if (await echoed(before))
            return;
    }
}

process.once('message', async ({packageDir, conf, files, endMarker, keys = []}) => {
    let entries;
    try {
        const main = require.resolve('emulators', {paths: [packageDir]});
        require(main);
        // The package sets a global and finds its WebAssembly beside its main file.
        emulators.pathPrefix = path.dirname(main) + '/';
        // Fresh Uint8Arrays: the package sends `.buffer`, and a pooled Buffer's
        // buffer holds other bytes too.
        entries = files.map(f => ({path: f.name, contents: new Uint8Array(fs.readFileSync(f.path))}));
    } catch (error) {
        report({kind: 'setup', error: String(error.stack || error)});
        return;
    }
    try {
        const ci = await emulators.dosboxXNode([conf, ...entries]);
        // Each entry of `keys` is typed, a key at a time, once its `after` text
        // has appeared on standard output (past where the entry before it did).
        let typedTo = 0;
        let typing = Promise.resolve();
        const pending = [...keys];
        ci.events().onStdout(text => {
            if (reported)
                return;
            process.send({kind: 'stdout', text});
            stdout += text;
            while (pending.length > 0 && stdout.indexOf(pending[0].after, typedTo) >= 0) {
                const {after, codes, probe} = pending.shift();
                typedTo = stdout.indexOf(after, typedTo) + after.length;
                if (probe !== undefined)
                    typing = typing.then(() => probeKeys(ci, probe, grown));
                typing = typing.then(() => typeKeys(ci, codes));
            }
            if (stdout.includes(endMarker))
                report({kind: 'done'});
        });
    } catch (error) {
        crashed(error);
    }
});
