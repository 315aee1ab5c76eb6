# Probes for PLATTEST. probe_fire_76 and probe_fire_77 raise the IDE interrupt
# the way foreign code would meet it: every register holding a known value, DS
# and the other segment registers elsewhere, carry set. What comes back is
# recorded through SS, the one segment register left as the program's.
# probe_previous_a and _b stand for the handlers a vector held before: each
# counts its entries and records the flags word it was entered with.

	.code16
	.section .note.GNU-stack, "", @progbits
	.section .text.probe, "ax", @progbits

.macro FIRE name, vector
	.globl	\name
\name:
	pushal
	pushw	%ds
	pushw	%es
	pushw	%fs
	pushw	%gs
	movl	%esp, %ss:probe_esp_before
	movw	$0x1234, %ax
	movw	%ax, %es
	movw	$0x2345, %ax
	movw	%ax, %fs
	movw	$0x3456, %ax
	movw	%ax, %gs
	xorw	%ax, %ax
	movw	%ax, %ds
	movl	$0xA1A2A3A4, %eax
	movl	$0xB1B2B3B4, %ebx
	movl	$0xC1C2C3C4, %ecx
	movl	$0xD1D2D3D4, %edx
	movl	$0x51525354, %esi
	movl	$0x61626364, %edi
	movl	$0x71727374, %ebp
	stc
	int	$\vector
	movl	%esp, %ss:probe_regs+28
	pushfw
	popw	%ss:probe_flags
	movl	%eax, %ss:probe_regs
	movl	%ebx, %ss:probe_regs+4
	movl	%ecx, %ss:probe_regs+8
	movl	%edx, %ss:probe_regs+12
	movl	%esi, %ss:probe_regs+16
	movl	%edi, %ss:probe_regs+20
	movl	%ebp, %ss:probe_regs+24
	movw	%ds, %ss:probe_segs
	movw	%es, %ss:probe_segs+2
	movw	%fs, %ss:probe_segs+4
	movw	%gs, %ss:probe_segs+6
	popw	%gs
	popw	%fs
	popw	%es
	popw	%ds
	popal
	retl
.endm

	FIRE	probe_fire_76, 0x76
	FIRE	probe_fire_77, 0x77

.macro PREVIOUS name, count
	.globl	\name
\name:
	pushw	%bp
	movw	%sp, %bp
	pushw	6(%bp)				# flags, above IP and CS
	popw	%ss:probe_previous_flags
	incw	%ss:\count
	popw	%bp
	iretw
.endm

	PREVIOUS probe_previous_a, probe_count_a
	PREVIOUS probe_previous_b, probe_count_b

	.section .bss.probe, "aw", @nobits
	.globl	probe_esp_before, probe_regs, probe_flags, probe_segs
	.globl	probe_previous_flags, probe_count_a, probe_count_b
	.balign	4
probe_esp_before:	.skip 4
probe_regs:		.skip 32	# EAX EBX ECX EDX ESI EDI EBP ESP
probe_flags:		.skip 2
probe_segs:		.skip 8		# DS ES FS GS
probe_previous_flags:	.skip 2
probe_count_a:		.skip 2
probe_count_b:		.skip 2
