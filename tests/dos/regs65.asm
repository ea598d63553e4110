; REGS65.COM - calls every function 0-255 of INT 65h with patterned registers and flags and
; checks that all of them come back as the caller had them: AX, BX, CX, DX, SI, DI, BP, SP,
; DS, ES, SS and FLAGS (interrupt flag included, set on even functions and clear on odd ones).
; Functions 2, 6 and 11 get real addresses (an empty MIDI file, a result byte, a timbre); all
; other registers carry patterns. INT 0F0h before the first and after the last call lets the
; test snapshot memory. Exit code 0 when everything held, else 1 after naming the function and
; the register on the console.

        cpu     8086
        org     100h

SCRATCH equ     0E000h          ; the program writes only here and on its stack (above it)

start:
        mov     sp, 0FFFEh
        int     0F0h                    ; snapshot before
        mov     word [fn], 0
next:
        ; Patterns: each register a different function of the call number.
        mov     ax, [fn]
        mov     ah, al
        mov     al, 0A5h
        mov     [want_ax], ax
        mov     bx, [fn]
        mov     cl, 5
        rol     bx, cl
        xor     bx, 1234h
        mov     cx, [fn]
        not     cx
        xor     cx, 5A5Ah
        mov     dx, [fn]
        xor     dx, 0C3C3h
        mov     si, 0F00Fh
        sub     si, [fn]
        mov     di, [fn]
        add     di, 7777h
        mov     bp, [fn]
        xor     bp, 0BEEFh
        ; Functions that take far addresses get real ones in BX:DX.
        cmp     byte [fn], 2
        jne     .not2
        mov     bx, cs
        mov     dx, empty_midi
.not2:  cmp     byte [fn], 6
        jne     .not6
        mov     bx, cs
        mov     dx, result
.not6:  cmp     byte [fn], 11
        jne     .not11
        mov     bx, cs
        mov     dx, timbre
        mov     cx, 1
.not11: mov     [want_bx], bx
        mov     [want_cx], cx
        mov     [want_dx], dx
        mov     [want_si], si
        mov     [want_di], di
        mov     [want_bp], bp
        ; Flags: CF, PF, AF, ZF, SF, DF, OF from the call number; IF on even calls.
        push    ax
        push    cx
        mov     ax, [fn]
        mov     cl, 4
        shl     ax, cl
        or      ax, [fn]
        and     ax, 0CD5h
        test    byte [fn], 1
        jnz     .if_off
        or      ax, 0200h
.if_off:
        or      ax, 0002h
        mov     [want_fl], ax
        pop     cx
        pop     ax
        ; Segment registers: DS and ES patterned (the data is reached through CS from here).
        push    ds
        mov     [cs:want_sp], sp
        mov     ax, [cs:fn]
        xor     ax, 3C00h
        mov     [cs:want_es], ax
        mov     es, ax
        xor     ax, 0FFh
        mov     [cs:want_ds], ax
        mov     ds, ax
        mov     ax, [cs:want_fl]        ; the flags, set last (no MOV changes them)
        push    ax
        popf
        mov     ax, [cs:want_ax]
        mov     [cs:want_sp], sp
        int     65h
        ; Take everything as it came back, the flags before any instruction that sets them.
        mov     [cs:got_sp], sp
        pushf
        pop     word [cs:got_fl]
        mov     [cs:got_ax], ax
        mov     [cs:got_bx], bx
        mov     [cs:got_cx], cx
        mov     [cs:got_dx], dx
        mov     [cs:got_si], si
        mov     [cs:got_di], di
        mov     [cs:got_bp], bp
        mov     [cs:got_ds], ds
        mov     [cs:got_es], es
        mov     [cs:got_ss], ss
        mov     [cs:want_ss], cs
        pop     ds                      ; our own DS, pushed before the call
        sti
        and     word [got_fl], 0FD7h    ; the flags a program can see and set (TF excluded)
        and     word [want_fl], 0FD7h
        mov     si, checks
.check: mov     di, [si]                ; address of the expected value
        or      di, di
        jz      .ok
        mov     ax, [di]
        mov     bx, [si+2]              ; address of the value it came back with
        cmp     ax, [bx]
        jne     bad
        add     si, 6
        jmp     .check
.ok:    inc     word [fn]
        cmp     word [fn], 256
        je      done
        jmp     next
done:
        int     0F0h                    ; snapshot after
        mov     dx, msg_ok
        mov     ah, 9
        int     21h
        mov     ax, 4C00h
        int     21h

bad:    ; SI points at the failing check: name the function and the register.
        sti
        mov     [bad_check], si
        mov     dx, msg_bad
        mov     ah, 9
        int     21h
        mov     al, [fn]
        call    print_hex
        mov     dx, msg_reg
        mov     ah, 9
        int     21h
        mov     si, [bad_check]
        mov     dx, [si+4]
        mov     ah, 9
        int     21h
        mov     ax, 4C01h
        int     21h

print_hex:                              ; AL as two hex digits
        push    ax
        mov     cl, 4
        shr     al, cl
        call    .digit
        pop     ax
        and     al, 0Fh
.digit: add     al, '0'
        cmp     al, '9'
        jbe     .out
        add     al, 7
.out:   mov     dl, al
        mov     ah, 2
        int     21h
        ret

; want, got, name
checks: dw      want_ax, got_ax, n_ax
        dw      want_bx, got_bx, n_bx
        dw      want_cx, got_cx, n_cx
        dw      want_dx, got_dx, n_dx
        dw      want_si, got_si, n_si
        dw      want_di, got_di, n_di
        dw      want_bp, got_bp, n_bp
        dw      want_sp, got_sp, n_sp
        dw      want_ds, got_ds, n_ds
        dw      want_es, got_es, n_es
        dw      want_ss, got_ss, n_ss
        dw      want_fl, got_fl, n_fl
        dw      0

msg_ok:  db     "all 256 functions preserved every register and flag", 13, 10, "$"
msg_bad: db     "function $"
msg_reg: db     "h changed $"
n_ax:    db     "AX", 13, 10, "$"
n_bx:    db     "BX", 13, 10, "$"
n_cx:    db     "CX", 13, 10, "$"
n_dx:    db     "DX", 13, 10, "$"
n_si:    db     "SI", 13, 10, "$"
n_di:    db     "DI", 13, 10, "$"
n_bp:    db     "BP", 13, 10, "$"
n_sp:    db     "SP", 13, 10, "$"
n_ds:    db     "DS", 13, 10, "$"
n_es:    db     "ES", 13, 10, "$"
n_ss:    db     "SS", 13, 10, "$"
n_fl:    db     "FLAGS", 13, 10, "$"

empty_midi:                             ; a header with no tracks: nothing to play
        db      "MThd", 0, 0, 0, 6, 0, 0, 0, 0, 0, 60h
timbre: times 28 dw 0101h
result: db      0

absolute SCRATCH
fn:             resw 1
want_ax:        resw 1
want_bx:        resw 1
want_cx:        resw 1
want_dx:        resw 1
want_si:        resw 1
want_di:        resw 1
want_bp:        resw 1
want_fl:        resw 1
want_sp:        resw 1
want_ds:        resw 1
want_es:        resw 1
want_ss:        resw 1
got_ax:         resw 1
got_bx:         resw 1
got_cx:         resw 1
got_dx:         resw 1
got_si:         resw 1
got_di:         resw 1
got_bp:         resw 1
got_sp:         resw 1
got_ds:         resw 1
got_es:         resw 1
got_ss:         resw 1
got_fl:         resw 1
bad_check:      resw 1
