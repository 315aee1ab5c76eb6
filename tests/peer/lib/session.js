'use strict';
// A DOSBox-X session: boot its built-in DOS with the given files on C:, an ISO
// image as an IDE CD-ROM at a chosen position (or none), run a list of
// commands, and return what they wrote on standard output, cut at markers.
// Each session runs in a child process with a firm time-out.
const {fork} = require('child_process');
const path = require('path');

const END = 'end';

class EmulatorCrash extends Error {
    constructor(detail) {
        super('the emulator crashed (not a verdict on the program): ' + detail);
        this.name = 'EmulatorCrash';
    }
}

class EmulatorTimeout extends Error {
    constructor(seconds, stdout) {
        super(`the emulator session did not end within ${seconds} s; its output so far:\n${stdout}`);
        this.name = 'EmulatorTimeout';
    }
}

function marker(name) {
    return `--rwpeer ${name}--`;
}

// The configuration: the built-in shell runs [autoexec] as a batch file. With
// echo off only the programs and the markers write to the console, so the
// screen a program leaves is still there for the next one to read.
function configuration(ide, steps, cpu) {
    const lines = ['@echo off', 'mount c .', 'c:'];
    if (ide)
        lines.push(`imgmount d cd.iso -t iso -ide ${ide}`);
    steps.forEach((commands, i) => lines.push(`echo ${marker(i)}`, ...commands));
    lines.push(`echo ${marker(END)}`);
    return ['[cpu]', 'cycles=max', ...cpu, '[autoexec]', ...lines, ''].join('\n');
}

// Runs `steps` in one session, each a list of commands. `files`: {name, path}
// copied to C:; `iso`: the image's host path, attached at `ide` ("1m", "1s",
// "2m", "2s") unless `ide` is null. Resolves to the standard output of each
// step, in order; rejects with EmulatorCrash or EmulatorTimeout. `cpu`: more
// lines of the [cpu] section ("cputype=286", "fpu=false"). `keys`: [{after, codes, probe}]
// typed at the keyboard once `after` has been written (see child.js).
function runSession({packageDir, ide, iso, files, steps, timeoutSeconds, cpu = [], keys = []}) {
    const all = ide ? [...files, {name: 'cd.iso', path: iso}] : files;
    const conf = configuration(ide, steps, cpu);
    return new Promise((resolve, reject) => {
        const child = fork(path.join(__dirname, 'child.js'), [], {stdio: ['ignore', 'pipe', 'pipe', 'ipc']});
        let log = '';
        child.stdout.on('data', d => { log += d; });
        child.stderr.on('data', d => { log += d; });
        let stdout = '';
        let result = null;
        let timedOut = false;
        const timer = setTimeout(() => {
            timedOut = true;
            child.kill('SIGKILL');
        }, timeoutSeconds * 1000);
        child.on('message', m => {
            if (m.kind === 'stdout')
                stdout += m.text;
            else
                result = m;
        });
        child.on('exit', (code, signal) => {
            clearTimeout(timer);
            if (result && result.kind === 'done') {
                try {
                    resolve(sections(stdout, steps.length));
                } catch (error) {
                    reject(error);
                }
            } else if (result && result.kind === 'setup') {
                reject(new Error(`the session could not start: ${result.error}`));
            } else if (result) {
                reject(new EmulatorCrash(`${result.error}\n${log}`));
            } else if (timedOut) {
                reject(new EmulatorTimeout(timeoutSeconds, stdout));
            } else {
                reject(new EmulatorCrash(`the session process ended (code ${code}, signal ${signal}) without a result\n${log}`));
            }
        });
        child.send({packageDir, conf, files: all, endMarker: marker(END) + '\r\n', keys});
    });
}

// The text between each step's marker and the next one.
function sections(stdout, count) {
    const texts = [];
    for (let i = 0; i < count; ++i) {
        const from = stdout.indexOf(marker(i) + '\r\n');
        const to = stdout.indexOf(marker(i + 1 < count ? i + 1 : END) + '\r\n', from);
        if (from < 0 || to < 0)
            throw new Error(`marker ${i} missing in the session's output:\n${stdout}`);
        texts.push(stdout.slice(from + marker(i).length + 2, to));
    }
    return texts;
}

module.exports = {runSession, EmulatorCrash, EmulatorTimeout};
