; The boot sector of the flasher disk: a FAT12 volume (a 1.44 MB floppy, or that
; floppy as a CD's El Torito boot image or written to a USB stick). It finds
; RWFLASH.SYS in the root directory, loads it at 1000:0000 and jumps there with
; the boot drive in DL. A read error or a missing file is said on screen; the
; sector then waits for a key and restarts the machine.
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
		db 0
boot_signature	db 0x29
volume_id	dd 0
volume_label	db "RWFLASH    "
fs_type		db "FAT12   "

start:
	cli
	xor ax, ax
	mov ds, ax
	mov es, ax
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
	mov byte [use_lba], 1
.chs:

	; The FAT behind the reserved sectors, the root directory behind the FATs,
	; the clusters behind the root directory.
	mov cx, [sectors_per_fat]
	cmp cx, MAX_FAT_SECTORS
	ja not_found
	mov ax, [reserved_sectors]
	mov bx, FAT_BUFFER
	call read_sectors
	mov al, [fat_count]
	cbw
	mul word [sectors_per_fat]
	add ax, [reserved_sectors]
	mov cx, [root_entries]
	mov dx, cx
	add cx, 15
	mov bx, cx
	mov cl, 4
	shr bx, cl			; 16 entries a sector
	mov cx, bx
	cmp cx, MAX_ROOT_SECTORS
	ja not_found
	add bx, ax
	mov [data_start], bx
	xor bx, bx
	mov es, bx
	mov bx, ROOT_BUFFER
	push dx
	call read_sectors
	pop dx
	push ds				; ES moved on while reading
	pop es
	mov di, ROOT_BUFFER
.next_entry:
	cmp byte [di], 0
	je not_found
	mov si, program_name
	mov cx, 11
	push di
	repe cmpsb
	pop di
	je found
	add di, 32
	dec dx
	jnz .next_entry
not_found:
	mov si, missing_text
fail:
	call say
	mov si, restart_text
	call say
	xor ah, ah
	int 0x16
	int 0x19

found:
	; The chain, one cluster after the other; read_sectors moves ES on, so
	; the program may pass 64 KB.
	mov si, [di + 26]		; first cluster
	mov ax, LOAD_SEGMENT
	mov es, ax
	xor bx, bx
.next_cluster:
	cmp si, 2
	jb not_found
	cmp si, 0xFF8
	jae .loaded
	lea ax, [si - 2]
	mov cl, [sectors_per_cluster]
	xor ch, ch
	mul cx
	add ax, [data_start]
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
	jmp .next_cluster
.loaded:
	mov dl, [drive_number]
	jmp LOAD_SEGMENT:0

; Reads CX sectors of 512 bytes from sector AX of the volume to ES:BX; ES moves
; on by a sector each time.
read_sectors:
	push ax
	push cx
	mov di, 3			; tries
.retry:
	push ax
	cmp byte [use_lba], 0
	je .chs_read
	mov [dap_offset], bx
	mov [dap_segment], es
	mov [dap_lba], ax
	mov si, dap
	mov ah, 0x42
	jmp .issue
.chs_read:
	xor dx, dx
	div word [sectors_per_track]
	mov cl, dl
	inc cx				; sector from 1
	xor dx, dx
	div word [heads]
	mov dh, dl			; head
	mov ch, al			; cylinder (80 on a floppy)
	mov ax, 0x0201
.issue:
	mov dl, [drive_number]
	int 0x13
	pop ax
	jnc .done
	dec di
	jnz .retry
	mov si, read_error_text
	jmp fail
.done:
	mov cx, es
	add cx, 0x20
	mov es, cx
	pop cx
	pop ax
	inc ax
	loop read_sectors
	ret

say:
	lodsb
	or al, al
	jz .end
	mov ah, 0x0E
	mov bx, 7
	int 0x10
	jmp say
.end:
	ret

program_name	db "RWFLASH SYS"
read_error_text	db "Disk read error", 0
missing_text	db "No RWFLASH.SYS", 0
restart_text	db ". Press a key to restart.", 0

use_lba		db 0
dap		db 16, 0
dap_count	dw 1
dap_offset	dw 0
dap_segment	dw 0
dap_lba		dd 0, 0

	times 510 - ($ - $$) db 0
	dw 0xAA55

; Working variable past the sector (memory only, never written to disk).
data_start	equ 0x7E00
