'use strict';
// RWFLASH.EXE against an ATAPI drive somebody else wrote: the IDE controller and
// CD-ROM of DOSBox-X (npm package `emulators`), headless. Each case is one
// DOSBox-X session with an ISO image attached at an IDE position (or none):
// VECMASK.EXE, then for every run the program, SCRDUMP.EXE and VECMASK.EXE again.
// A case checks the program's standard output line by line (the elapsed time by
// pattern), the screen it leaves (text and attributes), and that the vectors and
// masks are back as they were before every run.
//
// Settings from the environment (CTest sets them; the defaults suit a build in
// build/ and `npm ci` in this folder):
//   RWPEER_DOS_DIR      the DOS executables (build/dos)
//   RWPEER_RWPACK       rwpack (build/rwpack)
//   RWPEER_PACKAGE_DIR  the folder whose node_modules holds `emulators` (here)
//   RWPEER_WORK         a scratch folder (a new one in the system's temporary folder)
const {describe, it, before, after} = require('node:test');
const assert = require('node:assert');
const {execFileSync} = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const {runSession} = require('./lib/session');
const {spin, stdoutLines, splitRun, screenLines} = require('./lib/output');

const ROOT = path.resolve(__dirname, '../..');
const DOS_DIR = process.env.RWPEER_DOS_DIR || path.join(ROOT, 'build/dos');
const RWPACK = process.env.RWPEER_RWPACK || path.join(ROOT, 'build/rwpack');
const PACKAGE_DIR = process.env.RWPEER_PACKAGE_DIR || __dirname;
const SESSION_SECONDS = 120;   // a session takes 5 to 20 s

const BANNER = 'CDRW Firmware Upgrade program (V5.0)';
const DETECT = 'Detecting CDRW drives (Check 2 IDE cables, 4 ports)';
const RESTART = 'Please restart your computer.';
const ELAPSED = /^Elapsed time spent:\d+\.\d{6} sec$/;
const PORT_OF = {'1m': 0, '1s': 1, '2m': 2, '2s': 3};

// Discovery's lines for a drive at `port` (null: none). Each position is polled
// for the signature 30 times, 100 ms apart, unless it shows it at once, as this
// drive does; the spinner turns once more as each channel starts.
function discovery(port) {
    return [1, 2].map(channel => {
        const empty = port !== null && port >> 1 === channel - 1 ? 1 : 2;
        return `Check IDE #${channel}${spin(1 + 30 * empty)} ok.`;
    });
}

// Standard output and the screen: the screen shows the same lines, without the
// spinner, unless `screen` says otherwise.
function expect(stdout, screen) {
    const plain = stdout.map(line => [typeof line === 'string' ? line.replace(/( [\\|/-])+ ok\.$/, ' ok.') : line, '07']);
    return {stdout, screen: screen || plain};
}

// The package is the program's own file (RWDEMO.EXE): discovery runs before it
// is searched. ANYREV.BIN is a raw firmware for any revision (ID "    X"),
// BADSUM.BIN the same with a declared checksum that is not its sum. `expect`
// gets the checksum of ANYREV.BIN.
const CASES = [
    ...Object.entries(PORT_OF).map(([ide, port]) => ({
        name: `CD-ROM at ${ide}, no argument: one drive found, not an upgradable one`,
        ide,
        runs: [{command: 'RWDEMO.EXE', expect: () => expect([
            BANNER, DETECT, ...discovery(port),
            'Total 1 drives detected but only the following drives can be upgraded.',
            'No CDRW drives can be upgraded.'])}],
    })),
    {
        name: 'no CD-ROM, no argument: no drive',
        ide: null,
        runs: [{command: 'RWDEMO.EXE', expect: () => expect([
            BANNER, DETECT, ...discovery(null), 'No CDRW drive are detected.'])}],
    },
    // The drive takes 512 bytes of each MODE SELECT and ends it good: bank 0
    // failed, and the run ends there, before the checksum verdict.
    ...[['2m', 'ANYREV.BIN', 'raw file for any revision'], ['1s', 'BADSUM.BIN', 'raw file with a wrong checksum']]
        .map(([ide, file, what]) => ({
            name: `port of the CD-ROM, ${what}: bank 0 taken short, the upgrade fails`,
            ide,
            runs: [{command: `RWFLASH.EXE ${PORT_OF[ide]} ${file}`, expect: () => expect([
                BANNER, 'Transfering firmware...', `downloading firmware${spin(1)}`,
                'The drive took 512 of the 40960 bytes sent.', RESTART,
            ], [
                [BANNER, '07'], ['Transfering firmware...', '07'], ['downloading firmware \\', '07'],
                ['The drive took 512 of the 40960 bytes sent.', '07'], ['', '07'],
                ['New firmware upgrade fail.', '04'], [RESTART, '07'],
            ])}],
        })),
    {
        name: 'port of an empty position: the other device of the channel, a channel without devices',
        ide: '2m',
        runs: ['3', '0'].map(port => ({
            command: `RWFLASH.EXE ${port} ANYREV.BIN`,
            expect: () => expect([BANNER, 'No CDRW detected on this port.']),
        })),
    },
];

function byteSum(data) {
    let sum = 0;
    for (const b of data)
        sum = (sum + b) & 0xFFFF;
    return sum;
}

function hex4(value) {
    return value.toString(16).toUpperCase().padStart(4, '0');
}

const work = {};

before(() => {
    if (process.env.RWPEER_WORK) {
        work.dir = process.env.RWPEER_WORK;
        fs.rmSync(work.dir, {recursive: true, force: true});
        fs.mkdirSync(work.dir, {recursive: true});
    } else {
        work.dir = fs.mkdtempSync(path.join(os.tmpdir(), 'rwpeer-'));
        work.temporary = true;
    }
    fs.mkdirSync(path.join(work.dir, 'cd'));
    fs.writeFileSync(path.join(work.dir, 'cd', 'README.TXT'), 'A data disc for the CD-ROM.\r\n');
    work.iso = path.join(work.dir, 'cd.iso');
    execFileSync('genisoimage', ['-quiet', '-V', 'RWPEER', '-o', work.iso, path.join(work.dir, 'cd')]);

    const anyrev = path.join(work.dir, 'ANYREV.BIN');
    execFileSync(RWPACK, ['sample', '-o', anyrev, '--id', '    X']);
    const firmware = fs.readFileSync(anyrev);
    assert.strictEqual(firmware.length, 262144);
    work.checksum = hex4(byteSum(firmware));
    assert.strictEqual(firmware.toString('latin1', 0, 9), work.checksum + '    X', 'ANYREV.BIN declares its own sum');

    // One checksum digit changed: the declared value moves by a multiple of
    // 1000h, the sum by the character codes' difference.
    const bad = Buffer.from(firmware);
    bad[0] = bad[0] === 0x30 ? 0x31 : 0x30;
    assert.notStrictEqual(bad.toString('latin1', 0, 4), hex4(byteSum(bad)));
    work.badsum = path.join(work.dir, 'BADSUM.BIN');
    fs.writeFileSync(work.badsum, bad);

    work.files = [
        ...['RWFLASH.EXE', 'RWDEMO.EXE', 'VECMASK.EXE', 'SCRDUMP.EXE'].map(name => ({name, path: path.join(DOS_DIR, name)})),
        {name: 'ANYREV.BIN', path: anyrev},
        {name: 'BADSUM.BIN', path: work.badsum},
    ];
});

after(() => {
    if (work.temporary)
        fs.rmSync(work.dir, {recursive: true, force: true});
});

const VECMASK = /^76=[0-9A-F]{4}:[0-9A-F]{4} 77=[0-9A-F]{4}:[0-9A-F]{4} 23=[0-9A-F]{4}:[0-9A-F]{4} 24=[0-9A-F]{4}:[0-9A-F]{4} 21=[0-9A-F]{2} A1=[0-9A-F]{2}\r\n$/;

describe('RWFLASH.EXE against DOSBox-X', {concurrency: 2}, () => {
    for (const c of CASES) {
        it(c.name, async () => {
            // The program and SCRDUMP share a step: nothing may write between them.
            const steps = [['VECMASK.EXE']];
            for (const run of c.runs)
                steps.push([run.command, 'SCRDUMP.EXE'], ['VECMASK.EXE']);
            const sections = await runSession({
                packageDir: PACKAGE_DIR, ide: c.ide, iso: work.iso, files: work.files,
                steps, timeoutSeconds: SESSION_SECONDS,
            });
            const before = sections[0];
            assert.match(before, VECMASK);
            c.runs.forEach((run, i) => {
                const want = run.expect(work.checksum);
                const {stdout, screen} = splitRun(sections[1 + 2 * i]);
                const out = stdoutLines(stdout, want.stdout);
                assert.deepStrictEqual(out.got, out.want, `${run.command}: standard output`);
                const rows = screenLines(screen, want.screen);
                assert.deepStrictEqual(rows.got, rows.want, `${run.command}: screen`);
                assert.strictEqual(sections[2 + 2 * i], before, `${run.command}: vectors and masks as before`);
            });
        });
    }
});

// Before anything else the program checks the processor and the coprocessor
// and refuses, in one line and with exit code 1, a machine without a 386 or
// without a 387: it hooks nothing and runs no 32-bit instruction first.
const REFUSALS = [
    {cpu: ['cputype=8086'], line: 'This program needs a 386 or later processor.'},
    {cpu: ['cputype=286'], line: 'This program needs a 386 or later processor.'},
    {cpu: ['cputype=386', 'fpu=false'], line: 'This program needs a math coprocessor (387 or later).'},
];

describe('RWFLASH.EXE on a machine it cannot run on', {concurrency: 2}, () => {
    for (const c of REFUSALS) {
        it(`${c.cpu.join(', ')}: refused`, async () => {
            const [out] = await runSession({
                packageDir: PACKAGE_DIR, ide: '2m', iso: work.iso, files: work.files, cpu: c.cpu,
                steps: [['RWFLASH.EXE', 'if errorlevel 1 if not errorlevel 2 echo exit code 1']],
                timeoutSeconds: SESSION_SECONDS,
            });
            assert.strictEqual(out, `${c.line}\r\nexit code 1\r\n`);
        });
    }
});

// A word read at the keyboard: keys typed before the question are thrown away,
// each question takes the first word of the next line typed, with DOS's echo and
// Backspace; empty lines are passed over; Ctrl-Z ends input. Key codes are GLFW's.
const KEY = {
    ...Object.fromEntries([...'abcdefghijklmnopqrstuvwxyz'].map(c => [c, c.toUpperCase().charCodeAt(0)])),
    ' ': 32, enter: 257, backspace: 259, ctrlZ: [341, 90],
};
const typed = text => [...text].map(c => KEY[c]);

describe('PLATTEST.EXE reading words at the keyboard', () => {
    it('discards type-ahead and takes one word per line', async () => {
        const [out] = await runSession({
            packageDir: PACKAGE_DIR, ide: null, timeoutSeconds: SESSION_SECONDS,
            files: [{name: 'PLATTEST.EXE', path: path.join(DOS_DIR, 'PLATTEST.EXE')}],
            steps: [['PLATTEST.EXE keys']],
            // Each read empties the type-ahead first: an Enter (an empty line,
            // passed over) is pressed until it is echoed, then the line is typed.
            keys: [
                {after: 'busy', codes: [...typed('junk'), KEY.enter]},
                {after: 'ready', probe: KEY.enter, codes: [...typed('abc def'), KEY.enter]},
                {after: 'ready', probe: KEY.enter, codes: [KEY.enter, ...typed('x'), KEY.backspace, ...typed('y'), KEY.enter]},
                {after: 'ready', probe: KEY.enter, codes: [...typed('toolonger'), KEY.enter]},
                {after: 'ready', probe: KEY.enter, codes: [KEY.ctrlZ, KEY.enter]},
            ],
        });
        assert.deepStrictEqual(out.match(/<[^>]*> -?\d/g), ['<abc> 1', '<y> 1', '<toolong> 2', '<> 0'], out);
    });
});
