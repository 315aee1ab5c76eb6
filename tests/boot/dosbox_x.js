'use strict';
// The flasher disk booted by DOSBox-X (npm package `emulators`, the peer suite's
// pinned copy), with its IDE CD-ROM attached. DOSBox-X shows the guest's screen
// only as pixels, so this reads the text back from them: before booting, its
// own DOS writes a line of every character the program's screens use, and each
// glyph is learnt from that frame; the boot program's screen is then read cell
// by cell (9 x 16 pixels), the colour of each cell from its pixels.
//
//   node dosbox_x.js PACKAGE_DIR FLOPPY CD_ISO IDE_POSITION TIMEOUT_SECONDS
//
// Prints one JSON line: {rows: [80-character strings], colours: [[16 numbers]]}
// once a row reads "Press a key to restart the computer.", {error, rows} when
// the time-out passes first, or {crash} when the emulator itself fails (a
// WebAssembly RuntimeError, now and then). One session per process, as the
// package needs.
global.ImageData = class {
    constructor(data, width, height) {
        this.data = data;
        this.width = width;
        this.height = height;
    }
};
const fs = require('fs');
const path = require('path');

const [packageDir, floppy, cdIso, ide, timeoutText] = process.argv.slice(2);
const RESTART = 'Press a key to restart the computer.';
const REFERENCE = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789.,:()#\'!?/\\-';
const MARK = 'rwboot-reference-shown';
const KEY_SPACE = 32;
const COLUMNS = 80, ROWS = 25;
// The cursor is an underline in the two bottom pixel rows of its cell: glyphs
// are compared above it.
const GLYPH_ROWS = 14;
const PALETTE = ['000000', '0000aa', '00aa00', '00aaaa', 'aa0000', 'aa00aa', 'aa5500', 'aaaaaa',
                 '555555', '5555ff', '55ff55', '55ffff', 'ff5555', 'ff55ff', 'ffff55', 'ffffff'];

function cells(image) {
    const w = image.width / COLUMNS, h = image.height / ROWS;
    const px = (x, y) => {
        const i = (y * image.width + x) * 4;
        return [image.data[i], image.data[i + 1], image.data[i + 2]];
    };
    const out = [];
    for (let r = 0; r < ROWS; ++r) {
        const row = [];
        for (let c = 0; c < COLUMNS; ++c) {
            let bits = '';
            let colour = null;
            for (let y = 0; y < GLYPH_ROWS; ++y) {
                for (let x = 0; x < w; ++x) {
                    const [R, G, B] = px(c * w + x, r * h + y);
                    const lit = R + G + B > 0;
                    bits += lit ? '1' : '0';
                    if (lit && colour === null)
                        colour = PALETTE.indexOf([R, G, B].map(v => v.toString(16).padStart(2, '0')).join(''));
                }
            }
            row.push({bits, colour});
        }
        out.push(row);
    }
    return out;
}

let glyphs = null;

function learn(image) {
    const row = cells(image)[0];
    const map = new Map();
    map.set(row[COLUMNS - 1].bits, ' ');
    for (let i = 0; i < REFERENCE.length; ++i)
        map.set(row[i].bits, REFERENCE[i]);
    return map;
}

function read(image) {
    const rows = [], colours = [];
    for (const row of cells(image)) {
        rows.push(row.map(cell => glyphs.get(cell.bits) ?? '?').join(''));
        colours.push(row.map(cell => cell.colour));
    }
    return {rows, colours};
}

function finish(result) {
    process.stdout.write(JSON.stringify(result) + '\n', () => process.exit(0));
}

function crashed(error) {
    finish({crash: String((error && error.message) || error).slice(0, 300)});
}
process.on('uncaughtException', crashed);
process.on('unhandledRejection', crashed);

(async () => {
    const main = require.resolve('emulators', {paths: [packageDir]});
    require(main);
    emulators.pathPrefix = path.dirname(main) + '/';
    const conf = ['[cpu]', 'cycles=max', '[autoexec]', '@echo off', 'mount c .', 'c:',
                  `imgmount d cd.iso -t iso -ide ${ide}`, 'imgmount a flash.img -t floppy', 'cls',
                  `echo ${REFERENCE}`, `echo ${MARK}`, 'pause', 'boot a:', ''].join('\n');
    const files = [{path: 'flash.img', contents: new Uint8Array(fs.readFileSync(floppy))},
                   {path: 'cd.iso', contents: new Uint8Array(fs.readFileSync(cdIso))}];
    const ci = await emulators.dosboxXNode([conf, ...files]);
    let marks = 0;
    let last = null;
    const deadline = Date.now() + Number(timeoutText) * 1000;

    // The screen is drawn a little after the text reaches standard output:
    // the reference row is taken once a frame shows it and the mark under it,
    // each cell lit exactly where a character stands.
    const shows = (row, text) => row.every((cell, i) => cell.bits.includes('1') === (i < text.length && text[i] !== ' '));
    async function takeReference() {
        const image = await ci.screenshot();
        const rows = cells(image);
        if (!shows(rows[0], REFERENCE) || !shows(rows[1], MARK)) {
            setTimeout(takeReference, 50);
            return;
        }
        glyphs = learn(image);
        ci.simulateKeyPress(KEY_SPACE);
        watch();
    }

    async function watch() {
        const image = await ci.screenshot();
        last = read(image);
        if (last.rows.some(r => r.trimEnd() === RESTART))
            return finish(last);
        if (Date.now() > deadline)
            return finish({error: `no restart prompt within ${timeoutText} s`, rows: last.rows});
        setTimeout(watch, 250);
    }

    ci.events().onStdout(text => {
        if (text.includes(MARK) && ++marks === 1)
            takeReference();
    });
    setTimeout(() => finish({error: 'DOSBox-X did not reach the boot', rows: last ? last.rows : []}),
               Number(timeoutText) * 1000 + 10000);
})().catch(crashed);
