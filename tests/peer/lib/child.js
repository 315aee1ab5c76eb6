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

process.once('message', async ({packageDir, conf, files, endMarker}) => {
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
        ci.events().onStdout(text => {
            if (reported)
                return;
            process.send({kind: 'stdout', text});
            stdout += text;
            if (stdout.includes(endMarker))
                report({kind: 'done'});
        });
    } catch (error) {
        crashed(error);
    }
});
