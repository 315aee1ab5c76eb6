'use strict';
// What a run leaves, in comparable form: its standard output as lines, and the
// screen SCRDUMP.EXE read afterwards as rows "text | attribute runs". Expected
// texts may be RegExps (the elapsed time): on both sides a text that matches one
// is shown as the pattern, so that a comparison shows only what differs.

// The spinner as standard output sees it: " \", " |", " /", " -", ... turned
// `turns` times, every turn written at the same place on the screen.
function spin(turns) {
    let text = '';
    for (let i = 0; i < turns; ++i)
        text += ' ' + '\\|/-'[i % 4];
    return text;
}

function shown(text, want) {
    return want instanceof RegExp && want.test(text) ? `/${want.source}/` : text;
}

function wanted(want) {
    return want instanceof RegExp ? `/${want.source}/` : want;
}

// Standard output against expected lines (each ended by CR LF).
function stdoutLines(text, want) {
    const got = text.split('\r\n');
    return {got: got.map((line, i) => shown(line, want[i])), want: [...want, ''].map(wanted)};
}

// "0707...8A8A" as runs: "07x48 8Ax32".
function attributeRuns(hex) {
    const runs = [];
    for (let i = 0; i < hex.length; i += 2) {
        const a = hex.slice(i, i + 2);
        if (runs.length && runs[runs.length - 1][0] === a)
            ++runs[runs.length - 1][1];
        else
            runs.push([a, 1]);
    }
    return runs.map(([a, n]) => `${a}x${n}`).join(' ');
}

// SCRDUMP's output: "Tnn text" and "Ann attributes" for every row. Returns
// {columns, rows: [{text, attributes}]}, trailing blanks cut from the text.
function parseDump(text) {
    const dump = text.split('\r\n');
    if (dump[dump.length - 1] === '')
        dump.pop();
    const rows = [];
    let columns = 0;
    for (let i = 0; i + 1 < dump.length; i += 2) {
        const label = String(i / 2 + 1).padStart(2, '0');
        const t = dump[i], a = dump[i + 1];
        if (!t.startsWith(`T${label} `) || !a.startsWith(`A${label} `) || a.length !== 4 + 2 * (t.length - 4))
            throw new Error(`not a screen dump at row ${label}:\n${text}`);
        columns = t.length - 4;
        rows.push({text: t.slice(4).trimEnd(), attributes: attributeRuns(a.slice(4))});
    }
    if (dump.length % 2 !== 0 || rows.length === 0)
        throw new Error(`not a screen dump:\n${text}`);
    return {columns, rows};
}

// A run's section: the program's standard output, then SCRDUMP's.
function splitRun(section) {
    const at = section.lastIndexOf('T01 ');
    if (at < 0)
        throw new Error(`no screen dump after the program:\n${section}`);
    return {stdout: section.slice(0, at), screen: parseDump(section.slice(at))};
}

// The screen against expected rows: [text, attribute] pairs from row 1, then
// blank rows. A text's cells carry its attribute (a RegExp's: 07), the rest of
// the row 07.
function screenLines(screen, want) {
    const {columns, rows} = screen;
    const got = [], expected = [];
    rows.forEach((row, r) => {
        const [text, attribute] = want[r] || ['', '07'];
        const length = text instanceof RegExp ? row.text.length : text.length;
        const runs = attributeRuns((text instanceof RegExp ? '07' : attribute).repeat(length) +
                                   '07'.repeat(columns - length));
        got.push(`${shown(row.text, text)} | ${row.attributes}`);
        expected.push(`${wanted(text)} | ${runs}`);
    });
    return {got, want: expected};
}

module.exports = {spin, stdoutLines, splitRun, screenLines};
