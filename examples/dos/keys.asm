; KEYS.COM - a small keyboard instrument on the resident fmres driver (INT 65h).
;
; The driver runs in percussive mode: six melodic voices and five drums. Keys:
;   a s d f g h j k   notes C D E F G A B C (round the six melodic voices)
;   w e   t y u       the sharps C# D#  F# G# A#
;   z x c v b         bass drum, snare, tom-tom, cymbal, hi-hat
;   , .               bend the last note down / up (space: back to none)
;   1 2               octave down / up
;   q or Esc          quit
; Functions used: 6 and 0 (reset), 7 (percussive mode), 8 (wave select), 9 (pitch-bend
; range), 10 (depths), 11 (a timbre per melodic voice), 12 (volume), 13 (pitch bend),
; 14 (note on) and 15 (note off).
;
; Assemble: nasm -f bin -o KEYS.COM keys.asm

        cpu     8086
        org     100h

FM_INT  equ     65h
MELODIC equ     6                       ; voices 1-6 are melodic in percussive mode

start:
        xor     ax, ax                  ; the driver must be resident
        mov     es, ax
        mov     ax, [es:FM_INT*4]
        or      ax, [es:FM_INT*4+2]
        jnz     .resident
        mov     dx, msg_no_driver
        call    print
        mov     ax, 4C01h
        int     21h
.resident:
        push    cs
        pop     es
        mov     ah, 6
        mov     bx, ds
        mov     dx, result
        int     FM_INT
        mov     ah, 0
        int     FM_INT
        cmp     byte [result], 0
        jne     .card
        mov     dx, msg_no_card
        call    print
        mov     ax, 4C01h
        int     21h
.card:
        mov     ah, 7                   ; percussive mode
        mov     dx, 1
        int     FM_INT
        mov     ah, 8                   ; wave select on, so the timbres' waves count
        mov     dx, 1
        int     FM_INT
        mov     ah, 9                   ; bend range: 2 semitones
        mov     dx, 2
        int     FM_INT
        mov     ah, 10                  ; deep tremolo and vibrato, note select off
        mov     bx, 1
        mov     cx, 1
        xor     dx, dx
        int     FM_INT
        ; A timbre and full volume for every melodic voice.
        mov     cx, 1
.setup: push    cx
        mov     ah, 11
        mov     bx, ds
        mov     dx, organ
        test    cl, 1
        jnz     .odd
        mov     dx, bell
.odd:   int     FM_INT
        pop     cx
        mov     ah, 12
        mov     bx, cx
        mov     dx, 127
        int     FM_INT
        inc     cx
        cmp     cx, MELODIC
        jbe     .setup
        mov     cx, 7                   ; drums at full volume too
.drums: mov     ah, 12
        mov     bx, cx
        mov     dx, 127
        int     FM_INT
        inc     cx
        cmp     cx, 11
        jbe     .drums

        mov     dx, msg_help
        call    print

main_loop:
        mov     ah, 0                   ; wait for a key (the BIOS idles meanwhile)
        int     16h
        cmp     al, 27
        je      quit
        or      al, 20h
        cmp     al, 'q'
        je      quit
        cmp     al, ','
        je      bend_down
        cmp     al, '.'
        je      bend_up
        cmp     al, ' '
        je      bend_none
        cmp     al, '1'
        je      octave_down
        cmp     al, '2'
        je      octave_up
        ; A note key?
        mov     si, note_keys
        xor     bx, bx
.find:  mov     ah, [si+bx]
        or      ah, ah
        jz      .drum
        cmp     ah, al
        je      play_note
        inc     bx
        jmp     .find
.drum:  mov     si, drum_keys
        xor     bx, bx
.dfind: mov     ah, [si+bx]
        or      ah, ah
        jz      main_loop
        cmp     ah, al
        je      play_drum
        inc     bx
        jmp     .dfind

; BX = semitone above C; plays it on the next melodic voice.
play_note:
        mov     al, [octave]
        mov     ah, 12
        mul     ah
        add     ax, bx
        add     ax, 12                  ; MIDI note: C of the octave + semitone
        mov     [note], ax
        mov     bx, [voice]
        inc     bx
        cmp     bx, MELODIC
        jbe     .same
        mov     bx, 1
.same:  mov     [voice], bx
        mov     ah, 15                  ; release what this voice played before
        int     FM_INT
        mov     ah, 13                  ; no bend on a fresh note
        mov     dx, 2000h
        int     FM_INT
        mov     ah, 14
        mov     dx, [note]
        int     FM_INT
        mov     dx, msg_note
        call    print
        mov     ax, [note]
        call    print_dec
        mov     dx, msg_on_voice
        call    print
        mov     ax, [voice]
        call    print_dec
        call    newline
        jmp     main_loop

; BX = drum 0-4; voices 7-11.
play_drum:
        add     bx, 7
        mov     ah, 15
        int     FM_INT
        mov     ah, 14
        mov     dx, 48
        int     FM_INT
        mov     dx, msg_drum
        call    print
        mov     ax, bx
        call    print_dec
        call    newline
        jmp     main_loop

bend_down:
        mov     dx, 1000h
        jmp     bend
bend_up:
        mov     dx, 3000h
        jmp     bend
bend_none:
        mov     dx, 2000h
bend:   mov     ah, 13
        mov     bx, [voice]
        int     FM_INT
        push    dx
        mov     dx, msg_bend
        call    print
        pop     ax
        call    print_dec
        call    newline
        jmp     main_loop

octave_down:
        cmp     byte [octave], 1
        jbe     .show
        dec     byte [octave]
.show:  jmp     show_octave
octave_up:
        cmp     byte [octave], 7
        jae     show_octave
        inc     byte [octave]
show_octave:
        mov     dx, msg_octave
        call    print
        mov     al, [octave]
        xor     ah, ah
        call    print_dec
        call    newline
        jmp     main_loop

quit:
        mov     cx, 1                   ; every voice off
.off:   mov     ah, 15
        mov     bx, cx
        int     FM_INT
        inc     cx
        cmp     cx, 11
        jbe     .off
        mov     dx, msg_bye
        call    print
        mov     ax, 4C00h
        int     21h

; --- Output -------------------------------------------------------------------------

print:  mov     ah, 9
        int     21h
        ret

newline:
        mov     dx, msg_crlf
        jmp     print

print_dec:                              ; AX unsigned
        push    bx
        push    cx
        push    dx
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
        pop     dx
        pop     cx
        pop     bx
        ret

; --- Data -----------------------------------------------------------------------------

; Timbre arrays: for each slot, key scale level, multiple, feedback, attack, sustain
; level, sustain hold, decay, release, output level, tremolo, vibrato, rate scaling,
; FM connection; then the two wave selects.
organ   dw      0, 1, 3, 15, 2, 1, 4, 6, 20, 0, 1, 0, 0
        dw      0, 2, 0, 15, 2, 1, 4, 6, 0, 0, 1, 0, 0
        dw      0, 1
bell    dw      1, 7, 5, 15, 5, 0, 3, 4, 24, 1, 0, 1, 1
        dw      0, 1, 0, 15, 6, 0, 2, 3, 0, 0, 0, 1, 1
        dw      0, 0

note_keys       db      'awsedftgyhujk', 0      ; C C# D D# E F F# G G# A A# B C
drum_keys       db      'zxcvb', 0

msg_no_driver   db      'KEYS: the fmres driver is not resident (INT 65h is not set)', 13, 10, '$'
msg_no_card     db      'KEYS: no OPL2 card found', 13, 10, '$'
msg_help        db      'KEYS: a-k play notes (w e t y u sharps), z x c v b drums,', 13, 10
                db      '      , . bend, 1 2 octave, q quits', 13, 10, '$'
msg_note        db      'Note $'
msg_on_voice    db      ' on voice $'
msg_drum        db      'Drum on voice $'
msg_bend        db      'Pitch bend $'
msg_octave      db      'Octave $'
msg_bye         db      'All notes off, bye', 13, 10, '$'
msg_crlf        db      13, 10, '$'

result  db      0
octave  db      4
voice   dw      0
note    dw      0
