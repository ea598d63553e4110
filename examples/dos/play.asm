; PLAY.COM - plays a MIDI file through the resident fmres driver (INT 65h).
;
;   PLAY SONG.MID
;
; Keys while it plays: space = mute/unmute, l = loop on/off, s = stop, q = quit.
; It reads the whole file into memory it allocates from DOS, then calls the driver as
; every client does: function 6 (result address), 0 (find and reset the card), 1
; (timer service), 17 (looping), 2 (play). Between polls (function 3) it idles with
; HLT until the next interrupt. When the song has ended it lets the last notes ring
; for 1.5 s, then stops (4) and removes the timer service (5) before it exits.
;
; Assemble: nasm -f bin -o PLAY.COM play.asm

        cpu     8086
        org     100h

FM_INT          equ     65h
TAIL_TICKS      equ     27              ; 27 BIOS ticks: about 1.5 s

start:
        mov     sp, stack_top
        ; Keep 64 KiB (code, data and stack); the rest of memory is for the song.
        mov     ah, 4Ah
        mov     bx, 1000h
        int     21h
        jc      no_memory

        call    parse_name
        jc      usage

        ; Is the driver there? Its vector must point somewhere.
        xor     ax, ax
        mov     es, ax
        mov     ax, [es:FM_INT*4]
        or      ax, [es:FM_INT*4+2]
        jz      no_driver
        push    cs
        pop     es

        call    load_song
        jc      fail_exit

        mov     dx, msg_playing
        call    print
        mov     dx, song_name
        call    print_asciiz
        mov     dx, msg_bytes_open
        call    print
        mov     ax, [song_size]
        mov     dx, [song_size+2]
        call    print_dec32
        mov     dx, msg_bytes_close
        call    print

        ; The driver protocol, call after call.
        mov     ah, 6                   ; result byte at DS:result
        mov     bx, ds
        mov     dx, result
        int     FM_INT
        mov     ah, 0                   ; find and reset the card
        int     FM_INT
        cmp     byte [result], 0
        je      no_card
        mov     ah, 1                   ; timer service
        int     FM_INT
        mov     ah, 17                  ; looping off
        xor     bx, bx
        int     FM_INT
        mov     ah, 2                   ; play the song at its segment:0
        mov     bx, [song_seg]
        xor     dx, dx
        int     FM_INT

play_loop:
        sti
        hlt                             ; idle until the next interrupt
        call    handle_key
        cmp     byte [quit], 0
        jne     finish
        mov     ah, 3                   ; still playing?
        int     FM_INT
        cmp     byte [result], 0
        jne     play_loop
        cmp     byte [looping], 0       ; with looping on, the driver starts it again
        jne     play_loop
        mov     dx, msg_ended
        call    print
        call    wait_tail

finish:
        mov     ah, 17                  ; looping off, so that stopping stops for good
        xor     bx, bx
        int     FM_INT
        mov     ah, 4                   ; stop
        int     FM_INT
        mov     ah, 5                   ; remove the timer service
        int     FM_INT
        mov     dx, msg_bye
        call    print
        mov     ax, 4C00h
        int     21h

; --- Keys ---------------------------------------------------------------------------

handle_key:
        mov     ah, 1
        int     16h
        jz      .none
        mov     ah, 0
        int     16h
        or      al, 20h                 ; lower case
        cmp     al, ' '
        je      .mute
        cmp     al, 'l'
        je      .loop
        cmp     al, 's'
        je      .stop
        cmp     al, 'q'
        je      .quit
.none:  ret
.mute:  mov     ah, 16
        int     FM_INT
        xor     byte [muted], 1
        mov     dx, msg_muted
        cmp     byte [muted], 0
        jne     .say
        mov     dx, msg_unmuted
        jmp     .say
.loop:  xor     byte [looping], 1
        mov     ah, 17
        xor     bx, bx
        mov     bl, [looping]
        int     FM_INT
        mov     dx, msg_loop_on
        cmp     byte [looping], 0
        jne     .say
        mov     dx, msg_loop_off
        jmp     .say
.stop:  mov     byte [looping], 0
        mov     ah, 17
        xor     bx, bx
        int     FM_INT
        mov     ah, 4
        int     FM_INT
        mov     dx, msg_stopped
        jmp     .say
.quit:  mov     byte [quit], 1
        mov     dx, msg_quit
.say:   call    print
        ret

; Lets the last notes ring: waits TAIL_TICKS BIOS ticks (0040:006C) with HLT.
wait_tail:
        push    es
        mov     ax, 40h
        mov     es, ax
        mov     bx, [es:6Ch]
.wait:  sti
        hlt
        mov     ax, [es:6Ch]
        sub     ax, bx
        cmp     ax, TAIL_TICKS
        jb      .wait
        pop     es
        ret

; --- Command line and file ----------------------------------------------------------

; Copies the first word of the command tail to song_name (ASCIIZ). CF when there is none.
parse_name:
        mov     si, 81h
        mov     cl, [80h]
        xor     ch, ch
        mov     di, song_name
.skip:  jcxz    .none
        lodsb
        dec     cx
        cmp     al, ' '
        je      .skip
        cmp     al, 9
        je      .skip
.copy:  cmp     di, song_name + 79
        jae     .done
        stosb
        jcxz    .done
        lodsb
        dec     cx
        cmp     al, ' '
        je      .done
        cmp     al, 9
        je      .done
        cmp     al, 0Dh
        jne     .copy
.done:  mov     byte [di], 0
        clc
        ret
.none:  stc
        ret

; Opens song_name, allocates memory for all of it and reads it. CF on failure (message
; printed).
load_song:
        mov     ax, 3D00h
        mov     dx, song_name
        int     21h
        jc      .open_failed
        mov     [handle], ax
        mov     bx, ax
        mov     ax, 4202h               ; size = seek to the end
        xor     cx, cx
        xor     dx, dx
        int     21h
        jc      .read_failed
        mov     [song_size], ax
        mov     [song_size+2], dx
        or      ax, dx
        jz      .empty
        mov     ax, 4200h               ; back to the start
        mov     bx, [handle]
        xor     cx, cx
        xor     dx, dx
        int     21h
        ; paragraphs = (size + 15) / 16, at most 0FFFFh
        mov     ax, [song_size]
        mov     dx, [song_size+2]
        add     ax, 15
        adc     dx, 0
        cmp     dx, 16
        jae     .too_big
        mov     cx, 4
.shift: shr     dx, 1
        rcr     ax, 1
        loop    .shift
        mov     bx, ax
        mov     ah, 48h
        int     21h
        jc      .too_big
        mov     [song_seg], ax
        ; Read in pieces of 32 KiB, each into the next 2048 paragraphs.
        mov     bp, ax
.piece: push    ds
        mov     bx, [handle]
        mov     cx, 8000h
        mov     ds, bp
        xor     dx, dx
        mov     ah, 3Fh
        int     21h
        pop     ds
        jc      .read_failed
        add     bp, 800h
        cmp     ax, 8000h
        je      .piece
        mov     ah, 3Eh
        mov     bx, [handle]
        int     21h
        clc
        ret
.open_failed:
        mov     dx, msg_cannot_open
        jmp     .fail
.read_failed:
        mov     dx, msg_read_error
        jmp     .fail
.empty: mov     dx, msg_empty
        jmp     .fail
.too_big:
        mov     dx, msg_too_big
.fail:  call    print
        stc
        ret

; --- Output -------------------------------------------------------------------------

print:                                  ; DS:DX = '$'-terminated string
        mov     ah, 9
        int     21h
        ret

print_asciiz:                           ; DS:DX = ASCIIZ string
        mov     si, dx
.next:  lodsb
        or      al, al
        jz      .end
        mov     dl, al
        mov     ah, 2
        int     21h
        jmp     .next
.end:   ret

print_dec32:                            ; DX:AX unsigned, in decimal
        mov     cx, 0                   ; digits pushed
        mov     bx, 10
.div:   push    ax                      ; DX:AX / 10, remainder to the stack
        mov     ax, dx
        xor     dx, dx
        div     bx                      ; high word
        mov     si, ax
        pop     ax
        div     bx                      ; low word with the high remainder
        push    dx
        inc     cx
        mov     dx, si
        mov     di, ax
        or      di, dx
        jnz     .div
.out:   pop     dx
        add     dl, '0'
        mov     ah, 2
        int     21h
        loop    .out
        ret

; --- Errors ---------------------------------------------------------------------------

usage:
        mov     dx, msg_usage
        jmp     fail_print
no_memory:
        mov     dx, msg_no_memory
        jmp     fail_print
no_driver:
        mov     dx, msg_no_driver
        jmp     fail_print
no_card:
        mov     dx, msg_no_card
fail_print:
        call    print
fail_exit:
        mov     ax, 4C01h
        int     21h

; --- Data -----------------------------------------------------------------------------

msg_usage       db      'usage: PLAY SONG.MID', 13, 10
                db      'keys: space = mute, l = loop, s = stop, q = quit', 13, 10, '$'
msg_no_memory   db      'PLAY: not enough memory', 13, 10, '$'
msg_no_driver   db      'PLAY: the fmres driver is not resident (INT 65h is not set)', 13, 10, '$'
msg_no_card     db      'PLAY: no OPL2 card found', 13, 10, '$'
msg_cannot_open db      'PLAY: cannot open the song', 13, 10, '$'
msg_read_error  db      'PLAY: read error', 13, 10, '$'
msg_empty       db      'PLAY: the song is empty', 13, 10, '$'
msg_too_big     db      'PLAY: the song does not fit in memory', 13, 10, '$'
msg_playing     db      'Playing $'
msg_bytes_open  db      ' ($'
msg_bytes_close db      ' bytes)', 13, 10, '$'
msg_muted       db      'Muted', 13, 10, '$'
msg_unmuted     db      'Sound on', 13, 10, '$'
msg_loop_on     db      'Looping on', 13, 10, '$'
msg_loop_off    db      'Looping off', 13, 10, '$'
msg_stopped     db      'Stopped', 13, 10, '$'
msg_quit        db      'Quit', 13, 10, '$'
msg_ended       db      'Song ended', 13, 10, '$'
msg_bye         db      'Timer service removed, bye', 13, 10, '$'

result          db      0
muted           db      0
looping         db      0
quit            db      0
handle          dw      0
song_seg        dw      0
song_size       dd      0
song_name       times 80 db 0

                align   2
stack           times 512 db 0
stack_top:
