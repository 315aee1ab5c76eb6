'use strict';
// The flasher disk booted by DOSBox-X (npm package `emulators`, the peer suite's
// pinned copy), with its IDE CD-ROM attached. DOSBox-X shows the guest's screen
// only as pixels, so this reads the text back from them: before booting, its
// own DOS writes a line of every character the program's screens use, and each
// glyph is learnt from that frame; the boot program's screen is then read cell
// by cell (9 x 16 pixels), the colour of each cell from its pixels. A frame is
// read only when the next one agrees with it cell for cell: a frame taken while
// the emulator draws, or while the guest writes, is never read.
//
//   node dosbox_x.js PACKAGE_DIR FLOPPY CD_ISO IDE_POSITION TIMEOUT_SECONDS PNG
//
// Prints one JSON line: {rows: [80-character strings], colours: [[16 numbers]]}
// once a row reads "Press a key to restart the computer.", with {unread, png}
// too when some cells of that screen match no glyph learnt (each shown as `?`;
// the frame is saved as the PNG file); {error, rows} when the time-out passes
// first (with {unread, png} as well when the last frame had such cells), or {crash} when the emulator itself fails (a WebAssembly RuntimeError,
// now and then). One session per process, as the package needs.
global.ImageData = class {
    constructor(data, width, height) {
        this.data = data;
        this.width = width;
        this.height = height;
    }
};
const fs = require('fs');
const path = require('path');
const zlib = require('zlib');

const [packageDir, floppy, cdIso, ide, timeoutText, pngPath] = process.argv.slice(2);
const RESTART = 'Press a key to restart the computer.';
const REFERENCE = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789.,:()#\'!?/\\-';
const MARK = 'rwboot-reference-shown';
const KEY_SPACE = 32;
const COLUMNS = 80, ROWS = 25;
// The cursor is an underline in pixel rows 13 and 14 of its cell, and DOSBox-X
// may leave it drawn on a cell the BIOS teletype's cursor has passed over (a
// line it does not redraw keeps it). A cell whose glyph is not known and that
// carries the underline is read from the rows above it, when they belong to
// one character alone (g and q differ only in those two rows).
const CELL_ROWS = 16, CURSOR_TOP = 13, CURSOR_ROWS = 2;
const PALETTE = ['000000', '0000aa', '00aa00', '00aaaa', 'aa0000', 'aa00aa', 'aa5500', 'aaaaaa',
                 '555555', '5555ff', '55ff55', '55ffff', 'ff5555', 'ff55ff', 'ffff55', 'ffffff'];

function cells(image) {
    const w = image.width / COLUMNS, h = image.height / ROWS;
    const px = (x, y) => {
        const i = (y * image.width + x) * 4;
        return [image.data[i], image.data[i + 1], image.data[i + 2]];
    };
    const underline = ('1'.repeat(w - 1) + '0').repeat(CURSOR_ROWS);
    const out = [];
    for (let r = 0; r < ROWS; ++r) {
        const row = [];
        for (let c = 0; c < COLUMNS; ++c) {
            let bits = '';
            let colour = null;
            for (let y = 0; y < CELL_ROWS; ++y) {
                for (let x = 0; x < w; ++x) {
                    const [R, G, B] = px(c * w + x, r * h + y);
                    const lit = R + G + B > 0;
                    bits += lit ? '1' : '0';
                    if (lit && colour === null)
                        colour = PALETTE.indexOf([R, G, B].map(v => v.toString(16).padStart(2, '0')).join(''));
                }
            }
            const under = bits.slice(CURSOR_TOP * w, (CURSOR_TOP + CURSOR_ROWS) * w);
            row.push({bits, colour, top: bits.slice(0, CURSOR_TOP * w), cursor: under === underline});
        }
        out.push(row);
    }
    return out;
}

let glyphs = null;      // a cell's pixels -> its character
let tops = null;        // the pixels above the cursor rows -> the characters that have them

// The glyphs of the reference row. Two characters that look alike would make
// the reader guess: they are named instead.
function learn(grid) {
    const row = grid[0];
    const map = new Map(), above = new Map();
    const add = (cell, ch) => {
        map.set(cell.bits, ch);
        above.set(cell.top, (above.get(cell.top) || '') + ch);
    };
    add(row[COLUMNS - 1], ' ');
    for (let i = 0; i < REFERENCE.length; ++i) {
        if (map.has(row[i].bits))
            return {alike: map.get(row[i].bits) + REFERENCE[i]};
        add(row[i], REFERENCE[i]);
    }
    return {map, above};
}

function readCell(cell) {
    const ch = glyphs.get(cell.bits);
    if (ch !== undefined)
        return ch;
    const under = cell.cursor ? tops.get(cell.top) : undefined;
    return under !== undefined && under.length === 1 ? under : undefined;
}

function agree(a, b) {
    return a.every((row, r) => row.every((cell, c) => cell.bits === b[r][c].bits && cell.colour === b[r][c].colour));
}

function read(grid) {
    const rows = [], colours = [], unread = [];
    grid.forEach((row, r) => {
        rows.push(row.map((cell, c) => {
            const ch = readCell(cell);
            if (ch !== undefined)
                return ch;
            unread.push([r, c]);
            return '?';
        }).join(''));
        colours.push(row.map(cell => cell.colour));
    });
    return {rows, colours, unread};
}

// The frame as an RGB PNG, so that a screen the reader could not read can be seen.
const CRC_TABLE = Array.from({length: 256}, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; ++k)
        c = c & 1 ? 0xEDB88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
});

function crc32(bytes) {
    let c = 0xFFFFFFFF;
    for (const b of bytes)
        c = CRC_TABLE[(c ^ b) & 0xFF] ^ (c >>> 8);
    return (c ^ 0xFFFFFFFF) >>> 0;
}

function chunk(type, data) {
    const head = Buffer.alloc(8);
    head.writeUInt32BE(data.length, 0);
    head.write(type, 4, 'latin1');
    const tail = Buffer.alloc(4);
    tail.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
    return Buffer.concat([head, data, tail]);
}

function savePng(image, file) {
    const header = Buffer.alloc(13);
    header.writeUInt32BE(image.width, 0);
    header.writeUInt32BE(image.height, 4);
    header[8] = 8;      // bits per sample
    header[9] = 2;      // RGB
    const lines = Buffer.alloc((image.width * 3 + 1) * image.height);
    for (let y = 0, o = 0; y < image.height; ++y) {
        lines[o++] = 0;     // no filter
        for (let x = 0; x < image.width; ++x) {
            const i = (y * image.width + x) * 4;
            lines[o++] = image.data[i];
            lines[o++] = image.data[i + 1];
            lines[o++] = image.data[i + 2];
        }
    }
    fs.writeFileSync(file, Buffer.concat([Buffer.from([0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A]),
                                          chunk('IHDR', header), chunk('IDAT', zlib.deflateSync(lines)),
                                          chunk('IEND', Buffer.alloc(0))]));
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

    // A frame the next one agrees with, taken as soon as one comes: the
    // previous frame is compared with each new one until they agree.
    async function steadyFrame() {
        let image = await ci.screenshot();
        let grid = cells(image);
        for (;;) {
            const next = await ci.screenshot();
            const nextGrid = cells(next);
            if (agree(grid, nextGrid))
                return {image: next, grid: nextGrid};
            image = next;
            grid = nextGrid;
        }
    }

    // The screen is drawn a little after the text reaches standard output:
    // the reference row is taken once a steady frame shows it and the mark
    // under it, each cell lit exactly where a character stands.
    const shows = (row, text) => row.every((cell, i) => cell.bits.includes('1') === (i < text.length && text[i] !== ' '));
    async function takeReference() {
        const {grid} = await steadyFrame();
        if (!shows(grid[0], REFERENCE) || !shows(grid[1], MARK)) {
            setTimeout(takeReference, 50);
            return;
        }
        const learnt = learn(grid);
        if (learnt.alike)
            return finish({error: `the reference row's ${learnt.alike} look alike`, rows: []});
        glyphs = learnt.map;
        tops = learnt.above;
        ci.simulateKeyPress(KEY_SPACE);
        watch();
    }

    async function watch() {
        const {image, grid} = await steadyFrame();
        last = read(grid);
        if (last.rows.some(r => r.trimEnd() === RESTART)) {
            if (last.unread.length === 0)
                return finish({rows: last.rows, colours: last.colours});
            savePng(image, pngPath);
            return finish({...last, png: pngPath});
        }
        if (Date.now() > deadline) {
            if (last.unread.length === 0)
                return finish({error: `no restart prompt within ${timeoutText} s`, rows: last.rows});
            savePng(image, pngPath);
            return finish({error: `no restart prompt within ${timeoutText} s`, rows: last.rows, png: pngPath,
                           unread: last.unread});
        }
        setTimeout(watch, 250);
    }

    ci.events().onStdout(text => {
        if (text.includes(MARK) && ++marks === 1)
            takeReference();
    });
    setTimeout(() => finish({error: 'DOSBox-X did not reach the boot', rows: last ? last.rows : []}),
               Number(timeoutText) * 1000 + 10000);
})().catch(crashed);
