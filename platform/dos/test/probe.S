# Probes for PLATTEST. probe_fire_76 and probe_fire_77 raise the IDE interrupt
# the way foreign code would meet it: every register holding a known value, DS
# and the other segment registers elsewhere, carry set. What comes back is
# recorded through SS, the one segment register left as the program's.
# probe_previous_a and _b stand for the handlers a vector held before: each
# counts its entries and records the flags word it was entered with.
# probe_irq_isr shows the end-of-interrupt commands of a handler.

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

# probe_irq_isr, on the vector of a hardware interrupt (the timer's IRQ 0 at the
# master, the real-time clock's IRQ 8 at the slave): while armed, it enters
# probe_target as the processor would, with the interrupt still in service,
# then reads both in-service registers, so the test can see which
# end-of-interrupt commands the target sent. The interrupt then goes on to the
# BIOS handler, which services the device and acknowledges it.
	.globl	probe_irq_isr
probe_irq_isr:
	pushw	%ds
	pushw	%ax
	movw	%cs:pc_data_seg, %ax
	movw	%ax, %ds
	cmpb	$0, probe_armed
	je	1f
	movb	$0, probe_armed
	pushfw
	lcallw	*probe_target
	movb	$0x0B, %al			# next read: in-service register
	outb	%al, $0xA0
	inb	$0xA0, %al
	movb	%al, probe_slave_in_service
	movb	$0x0B, %al
	outb	%al, $0x20
	inb	$0x20, %al
	movb	%al, probe_master_in_service
	movb	$0x0A, %al			# back to the request register
	outb	%al, $0xA0
	outb	%al, $0x20
1:	pushfw
	lcallw	*probe_irq_previous
	popw	%ax
	popw	%ds
	iretw

	.section .bss.probe, "aw", @nobits
	.globl	probe_esp_before, probe_regs, probe_flags, probe_segs
	.globl	probe_previous_flags, probe_count_a, probe_count_b
	.globl	probe_target, probe_irq_previous, probe_armed
	.globl	probe_slave_in_service, probe_master_in_service
	.balign	4
probe_target:		.skip 4
probe_irq_previous:	.skip 4
probe_esp_before:	.skip 4
probe_regs:		.skip 32	# EAX EBX ECX EDX ESI EDI EBP ESP
probe_flags:		.skip 2
probe_segs:		.skip 8		# DS ES FS GS
probe_previous_flags:	.skip 2
probe_count_a:		.skip 2
probe_count_b:		.skip 2
probe_armed:		.skip 1
probe_slave_in_service:	.skip 1
probe_master_in_service: .skip 1
