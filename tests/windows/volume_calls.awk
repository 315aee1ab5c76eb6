# Wine's relay trace of the calls that open, control and close devices, told
# as the steps of an upgrade on the drive's volume; the program's own lines
# pass through as they are, in their place. A relay line reads
#   0024:Call KERNEL32.DeviceIoControl(00000000000000a8,00090018,...) ret=...
#   0024:Ret  KERNEL32.CreateFileA() retval=00000000000000a8 ret=...
# A record written while the spinner's line was open starts inside a line:
# what is in front of it is the program's.
match($0, /[0-9a-f][0-9a-f][0-9a-f][0-9a-f]:(Call|Ret) /) && RSTART > 1 {
    print substr($0, 1, RSTART - 1)
    $0 = substr($0, RSTART)
}
function hex(text) { sub(/^0+/, "", text); return text == "" ? "0" : text }
function arguments(line,    a) {
    a = line
    sub(/^[^(]*\(/, "", a)
    sub(/\) ret=.*/, "", a)
    return a
}
/^[0-9a-f]+:Call [A-Z0-9]+\.CreateFileA\(/ {
    name = $0
    sub(/^[^"]*"/, "", name)
    sub(/".*/, "", name)
    opening = name
    next
}
/^[0-9a-f]+:Ret  [A-Z0-9]+\.CreateFileA\(\)/ {
    h = $0
    sub(/.*retval=/, "", h)
    sub(/ .*/, "", h)
    opened[hex(h)] = opening
    next
}
/^[0-9a-f]+:Call [A-Z0-9]+\.DeviceIoControl\(/ {
    split(arguments($0), a, ",")
    h = hex(a[1])
    code = hex(a[2])
    if (code == "90018") {
        print "open " opened[h] " for the upgrade"
        print "lock the volume"
        locked = h
    } else if (code == "90020") {
        print "dismount the volume" (h == locked ? "" : " on another handle")
    } else if (code == "9001c") {
        print "unlock the volume" (h == locked ? "" : " on another handle")
    } else if (code == "4d014") {
        print "pass-through" (locked == "" || h == locked ? "" : " on another handle")
    }
    next
}
/^[0-9a-f]+:Call [A-Z0-9]+\.CloseHandle\(/ {
    h = hex(arguments($0))
    if (h == locked) {
        print "close the volume"
        locked = ""
    }
    next
}
/^[0-9a-f]+:(Call|Ret) / { next }
{ print }
