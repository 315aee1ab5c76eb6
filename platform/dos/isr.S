# The start-up's handlers for DOS's Ctrl-C and critical-error interrupts.

	.code16
	.section .note.GNU-stack, "", @progbits
	.section .text.isr_dos, "ax", @progbits
# Ctrl-C and Ctrl-Break: ignored; the user quits at the prompt.
	.globl	dos_break_isr
dos_break_isr:
	iretw

# A DOS critical error fails the call (AL = 3), which the program reports.
	.globl	dos_critical_isr
dos_critical_isr:
	movb	$3, %al
	iretw
