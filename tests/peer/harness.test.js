'use strict';
// The session harness itself: an emulator crash and a session that outlasts its
// time-out are reported as such, never as a result of the program under test.
const {describe, it} = require('node:test');
const assert = require('node:assert');
const path = require('path');
const {runSession, EmulatorCrash, EmulatorTimeout} = require('./lib/session');

const ROOT = path.resolve(__dirname, '../..');
const DOS_DIR = process.env.RWPEER_DOS_DIR || path.join(ROOT, 'build/dos');
const PACKAGE_DIR = process.env.RWPEER_PACKAGE_DIR || __dirname;
const VECMASK = {name: 'VECMASK.EXE', path: path.join(DOS_DIR, 'VECMASK.EXE')};

describe('the DOSBox-X session harness', () => {
    // This build of the emulator aborts (a WebAssembly "unreachable") when a
    // program's output redirected to COM1 is closed at its exit.
    it('reports an emulator crash as a crash', async () => {
        await assert.rejects(runSession({
            packageDir: PACKAGE_DIR, ide: null, files: [VECMASK],
            steps: [['VECMASK.EXE'], ['VECMASK.EXE > COM1']], timeoutSeconds: 60,
        }), EmulatorCrash);
    });

    it('ends a session at its time-out', async () => {
        const started = Date.now();
        await assert.rejects(runSession({
            packageDir: PACKAGE_DIR, ide: null, files: [VECMASK],
            steps: [['VECMASK.EXE']], timeoutSeconds: 0.5,
        }), EmulatorTimeout);
        assert.ok(Date.now() - started < 10000);
    });
});
