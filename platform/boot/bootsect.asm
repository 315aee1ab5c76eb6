; The boot sector of the flasher disk: a FAT12 volume (a 1.44 MB floppy, or that
; floppy as a CD's El Torito boot image or written to a USB stick). It finds
; RWFLASH.SYS in the root directory, loads it at 1000:0000 and jumps there with
; the boot drive in DL. A read error, a damaged parameter block, FAT or chain,
; or a missing file is said on screen; the sector then waits for a key and
; restarts the machine. Every byte of the sector is in use.
;
; nasm -f bin bootsect.asm -o BOOTSECT.BIN. rwpack writes the BIOS parameter
; block of the image it lays out over the one below.

	bits 16
	cpu 8086
	org 0x7C00

LOAD_SEGMENT	equ 0x1000
ROOT_BUFFER	equ 0x0500		; the root directory (at most 26 sectors, 13 KB)
MAX_ROOT_SECTORS equ 26
FAT_BUFFER	equ 0x3D00		; the whole FAT (at most 12 sectors, 6 KB)
MAX_FAT_SECTORS	equ 12

	jmp short start
	nop
oem		db "RWFLASH "
bytes_per_sector dw 512
sectors_per_cluster db 1
reserved_sectors dw 1
fat_count	db 2
root_entries	dw 224
total_sectors	dw 2880
media		db 0xF0
sectors_per_fat	dw 9
sectors_per_track dw 18
heads		dw 2
hidden_sectors	dd 0
total_sectors_32 dd 0
drive_number	db 0
use_lba		db 0			; the reserved byte: 1 for extended reads
boot_signature	db 0x29
volume_id	dd 0
volume_label	db "RWFLASH    "
fs_type		db "FAT12   "

start:
	cli
	xor ax, ax
	mov ds, ax
	mov es, ax			; 0 until the program is loaded
	mov ss, ax
	mov sp, 0x7C00
	sti
	cld
	mov [drive_number], dl

	; Extended reads when the BIOS has them for this drive (a hard disk or a
	; stick); CHS with the parameter block's geometry otherwise (a floppy, or
	; the floppy a CD emulates).
	mov ah, 0x41
	mov bx, 0x55AA
	int 0x13
	jc .chs
	cmp bx, 0xAA55
	jne .chs
	test cl, 1
	jz .chs
	inc byte [use_lba]
.chs:

	; A damaged parameter block must not hang the machine: no geometry field
	; may be zero (the CHS reads divide by them), and a zero count of FAT,
	; root or cluster sectors is refused by read_sectors.
	mov ax, [sectors_per_track]
	mul word [heads]
	or ax, dx
	jz damaged_near_start

	; The FAT behind the reserved sectors, the root directory behind the FATs,
	; the clusters behind the root directory.
	mov cx, [sectors_per_fat]
	cmp cx, MAX_FAT_SECTORS
	ja damaged_near_start
	mov ax, [reserved_sectors]
	mov bx, FAT_BUFFER
	call read_sectors
	mov al, [fat_count]
	cbw
	mul word [sectors_per_fat]
	add ax, [reserved_sectors]
	mov bx, [root_entries]
	mov dx, bx
	add bx, 15
	mov cl, 4
	shr bx, cl			; 16 entries a sector
	mov cx, bx
	cmp cx, MAX_ROOT_SECTORS
	ja damaged_near_start
	add bx, ax
	mov [data_start], bx
	mov bx, ROOT_BUFFER
	push dx
	call read_sectors
	pop dx
	mov di, ROOT_BUFFER
.next_entry:
	cmp byte [di], 0
	je not_found
	mov si, program_name
	mov cl, 11			; CH is 0: read_sectors leaves CX 0
	push di
	repe cmpsb
	pop di
	je found
	add di, 32
	dec dx
	jnz .next_entry
not_found:
	mov si, missing_text
	jmp fail
damaged_near_start:
	jmp damaged

; Reads CX sectors of 512 bytes from sector AX of the volume to ES:BX, BX
; moving on. A count of 0 comes from a damaged parameter block.
read_sectors:
	jcxz damaged
read_next:
	push ax
	push cx
	mov di, 3			; tries
read_retry:
	push ax
	cmp byte [use_lba], 0
	jne read_lba
	xor dx, dx
	div word [sectors_per_track]
	mov cl, dl
	inc cx				; sector from 1
	xor dx, dx
	div word [heads]
	mov dh, dl			; head
	mov ch, al			; cylinder (80 on a floppy)
	mov ax, 0x0201
	mov dl, [drive_number]
	int 0x13
	pop ax
	jnc read_done
read_failed:
	dec di
	jnz read_retry
	jmp damaged
read_lba:
	; The packet is built anew on the stack at every try: a failed read
	; leaves the number of sectors it moved, 0, in it.
	xor cx, cx
	push cx
	push cx
	push cx
	push ax				; sector
	push es
	push bx
	inc cx
	push cx				; one sector
	mov cl, 16
	push cx				; the packet's size
	mov si, sp
	mov ah, 0x42
	mov dl, [drive_number]
	int 0x13
	pop cx
	pop cx				; the sectors it moved
	sbb cx, 0			; a failure moved none that count
	add sp, 12
	pop ax
	loop read_failed		; anything but one sector fails
read_done:
	add bh, 2
	pop cx
	pop ax
	inc ax
	loop read_next
	ret

damaged:
	mov si, read_error_text
fail:
	call say
	mov si, restart_text
	call say
	cbw				; AL is 0 after say: AH 0 reads a key
	int 0x16
	int 0x19

found:
	; The sectors the file's size needs bound the chain, so that a loop in it
	; cannot run over memory. The program is below 64 KB (its link checks):
	; (size + 511) / 512, with the carry of the addition.
	cmp word [di + 30], 0
	jne damaged
	mov ax, [di + 28]
	add ax, 511
	rcr ax, 1
	mov cl, 8
	shr ax, cl
	xchg bp, ax			; sectors left
	mov si, [di + 26]		; first cluster
	mov ax, LOAD_SEGMENT
	mov es, ax
	xor bx, bx
.next_cluster:
	; A cluster outside the data area, the end mark included, is a chain cut
	; short or a damaged FAT.
	cmp si, 2
	jb damaged
	lea ax, [si - 2]
	mov cl, [sectors_per_cluster]	; CH is 0
	mul cx
	add ax, [data_start]
	adc dx, 0
	jnz damaged
	cmp ax, [total_sectors]
	jae damaged
	sub bp, cx
	push si
	call read_sectors
	pop ax
	; the next cluster: the 12 bits at cluster x 3 / 2
	mov si, ax
	shr si, 1
	add si, ax
	mov si, [FAT_BUFFER + si]
	test al, 1
	jz .even
	mov cl, 4
	shr si, cl
.even:
	and si, 0x0FFF
	or bp, bp
	jg .next_cluster
	; The chain ends where the size does; one that goes on is damaged.
	cmp si, 0xFF8
	jb damaged
	mov dl, [drive_number]
	jmp LOAD_SEGMENT:0

say:
	lodsb
	or al, al
	jz .end
	mov ah, 0x0E
	xor bx, bx			; page 0
	int 0x10
	jmp say
.end:
	ret

program_name	db "RWFLASH SYS"
read_error_text	db "Disk read error", 0
missing_text	db "No RWFLASH.SYS", 0
restart_text	db ". Press a key to restart.", 0


	times 510 - ($ - $$) db 0
	dw 0xAA55

; Working variable past the sector (memory only, never written to disk).
data_start	equ 0x7E00
