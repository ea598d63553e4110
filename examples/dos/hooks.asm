; HOOKS.COM - guest interrupt hooks beside the resident fmres driver.
;
; It hooks INT 1Ch (the BIOS user tick) and INT 65h (the driver's service interrupt)
; with handlers of its own that count and then chain to the previous owner, installs the
; driver's timer service and plays a short tune, timing each note by its own tick count.
; At the end it restores both vectors and reports what its hooks saw: every service
; call passed through its INT 65h hook on the way to the driver, and its INT 1Ch handler
; saw as many ticks as the BIOS time of day advanced, although the driver now owns the
; timer interrupt and passes ticks on to the BIOS.
;
; Assemble: nasm -f bin -o HOOKS.COM hooks.asm

        cpu     8086
        org     100h

FM_INT  equ     65h

start:
        mov     ax, 3565h               ; remember the old owners
        int     21h
        mov     ax, es
        or      ax, bx
        jnz     .resident
        mov     dx, msg_no_driver
        call    print
        mov     ax, 4C01h
        int     21h
.resident:
        mov     [old65], bx
        mov     [old65+2], es
        mov     ax, 351Ch
        int     21h
        mov     [old1c], bx
        mov     [old1c+2], es
        push    cs
        pop     es
        mov     ax, 2565h               ; and take their places
        mov     dx, hook65
        int     21h
        mov     ax, 251Ch
        mov     dx, hook1c
        int     21h
        mov     dx, msg_hooked
        call    print

        push    es
        mov     ax, 40h
        mov     es, ax
        mov     ax, [es:6Ch]
        mov     [bios_start], ax
        pop     es
        mov     word [ticks], 0

        mov     ah, 6
        mov     bx, ds
        mov     dx, result
        int     FM_INT
        mov     ah, 0
        int     FM_INT
        cmp     byte [result], 0
        je      no_card
        mov     ah, 1                   ; the driver's timer service takes INT 8
        int     FM_INT
        mov     ah, 12                  ; voice 1 at full volume
        mov     bx, 1
        mov     dx, 127
        int     FM_INT

        mov     si, tune
.note:  lodsw                           ; note, then its length in ticks
        or      ax, ax
        jz      .done
        mov     dx, ax
        lodsw
        mov     cx, ax
        mov     ah, 14
        mov     bx, 1
        int     FM_INT
        call    wait_ticks
        mov     ah, 15
        mov     bx, 1
        int     FM_INT
        jmp     .note
.done:
        mov     ah, 5                   ; timer service off: INT 8 back to the BIOS
        int     FM_INT

        push    es
        mov     ax, 40h
        mov     es, ax
        mov     ax, [es:6Ch]
        sub     ax, [bios_start]
        mov     [bios_ticks], ax
        pop     es

        push    ds                      ; restore the vectors
        lds     dx, [old1c]
        mov     ax, 251Ch
        int     21h
        pop     ds
        push    ds
        lds     dx, [old65]
        mov     ax, 2565h
        int     21h
        pop     ds

        mov     dx, msg_calls
        call    print
        mov     ax, [calls]
        call    print_dec
        mov     dx, msg_ticks
        call    print
        mov     ax, [ticks]
        call    print_dec
        mov     dx, msg_bios
        call    print
        mov     ax, [bios_ticks]
        call    print_dec
        mov     dx, msg_crlf
        call    print
        mov     ax, 4C00h
        int     21h

no_card:
        mov     dx, msg_no_card
        call    print
        push    ds
        lds     dx, [old1c]
        mov     ax, 251Ch
        int     21h
        pop     ds
        lds     dx, [old65]
        mov     ax, 2565h
        int     21h
        mov     ax, 4C01h
        int     21h

; Waits CX ticks of our own INT 1Ch counter, idle between interrupts.
wait_ticks:
        mov     bx, [ticks]
.wait:  sti
        hlt
        mov     ax, [ticks]
        sub     ax, bx
        cmp     ax, cx
        jb      .wait
        ret

; --- The hooks: count, then chain to the previous owner ---------------------------

hook65:
        inc     word [cs:calls]
        jmp     far [cs:old65]

hook1c:
        inc     word [cs:ticks]
        jmp     far [cs:old1c]

; --- Output -------------------------------------------------------------------------

print:  mov     ah, 9
        int     21h
        ret

print_dec:                              ; AX unsigned
        mov     bx, 10
        xor     cx, cx
.div:   xor     dx, dx
        div     bx
        push    dx
        inc     cx
        or      ax, ax
        jnz     .div
.out:   pop     dx
        add     dl, '0'
        mov     ah, 2
        int     21h
        loop    .out
        ret

; --- Data -----------------------------------------------------------------------------

tune    dw      60, 4, 64, 4, 67, 4, 72, 8, 67, 4, 72, 12, 0

msg_no_driver   db      'HOOKS: the fmres driver is not resident (INT 65h is not set)', 13, 10, '$'
msg_no_card     db      'HOOKS: no OPL2 card found', 13, 10, '$'
msg_hooked      db      'INT 1Ch and INT 65h hooked; playing', 13, 10, '$'
msg_calls       db      'INT 65h calls through our hook: $'
msg_ticks       db      ', INT 1Ch ticks seen: $'
msg_bios        db      ', BIOS ticks counted: $'
msg_crlf        db      13, 10, '$'

result          db      0
                align   2
old65           dd      0
old1c           dd      0
calls           dw      0
ticks           dw      0
bios_start      dw      0
bios_ticks      dw      0
