# The code of a master boot record: it starts the boot sector of the active partition.
#
# The BIOS runs it at 0:7C00 with the drive's number in DL. The boot sector gets the same, and its
# entry of the partition table in DS:SI and DS:BP.

        .intel_syntax noprefix
        .code16

        .set LOADED, 0x7C00             # where a boot sector runs
        .set MOVED, 0x0600              # where this one makes way to
        .set CODE_SIZE, 440             # the disk signature follows
        .set TABLE, MOVED + 446
        .set ENTRY_COUNT, 4
        .set ENTRY_SIZE, 16
        .set ENTRY_HEAD, 1
        .set ENTRY_SECTOR_AND_CYLINDER, 2
        .set ENTRY_FIRST_SECTOR, 8
        .set ACTIVE, 0x80
        .set BOOT_MARK, 0xAA55
        .set PACKET_SIZE, 16
        .set READ_ATTEMPTS, 5

        # Gives SI the address that a label has after the move.
        .macro point_at label
        mov si, offset MOVED + \label - start
        .endm

        .section .rdata, "dr"
        .globl _kMasterBootCode
_kMasterBootCode:
start:
        cli
        xor ax, ax
        mov ss, ax
        mov sp, LOADED
        mov ds, ax
        mov es, ax
        sti
        cld
        mov si, sp
        mov di, MOVED
        mov cx, 256
        rep movsw
        point_at find_active
        push ax
        push si
        retf

# Leaves the entry in BP. One entry may be active; the others must say 0.
find_active:
        xor bp, bp
        mov bx, TABLE
        mov cx, ENTRY_COUNT
1:      cmp byte ptr [bx], 0
        je 2f
        cmp byte ptr [bx], ACTIVE
        jne bad_table
        test bp, bp
        jnz bad_table
        mov bp, bx
2:      add bx, ENTRY_SIZE
        loop 1b
        test bp, bp
        jnz load
        int 0x18                        # The BIOS tries its next device.
        jmp halt

load:
        mov di, READ_ATTEMPTS
1:      pusha
        call read_boot_sector
        popa
        jnc run
        pusha
        xor ah, ah                      # Reset the drive.
        int 0x13
        popa
        dec di
        jnz 1b
        point_at unreadable_text
        jmp give_up

run:
        point_at no_system_text
        cmp word ptr [LOADED + 510], BOOT_MARK
        jne give_up
        mov si, bp
        jmp sp                          # The stack is empty, so SP is LOADED.

# Reads the first sector of the entry at BP from drive DL. Sets the carry flag on failure.
read_boot_sector:
        push dx
        mov ah, 0x41                    # Does the BIOS take sector numbers?
        mov bx, 0x55AA
        int 0x13
        pop dx
        jc by_geometry
        cmp bx, 0xAA55
        jne by_geometry
        test cl, 1
        jz by_geometry

        push 0                          # The packet, from its end: a 64-bit sector number,
        push 0
        push word ptr [bp + ENTRY_FIRST_SECTOR + 2]
        push word ptr [bp + ENTRY_FIRST_SECTOR]
        push 0                          # the segment and the offset to read to,
        push LOADED
        push 1                          # the count of sectors,
        push PACKET_SIZE                # and its own size.
        mov si, sp
        mov ah, 0x42
        int 0x13
        popa                            # Drops its eight words, and leaves the flags alone.
        ret

by_geometry:
        mov ax, 0x0201                  # Read one sector.
        mov bx, LOADED
        mov dh, [bp + ENTRY_HEAD]
        mov cx, [bp + ENTRY_SECTOR_AND_CYLINDER]
        int 0x13
        ret

bad_table:
        point_at bad_table_text

# Shows the text at SI, and stops.
give_up:
        lodsb
        test al, al
        jz halt
        mov ah, 0x0E
        mov bx, 0x0007                  # Grey, on the first page.
        int 0x10
        jmp give_up
halt:
        hlt
        jmp halt

bad_table_text:
        .asciz "The partition table is damaged."
unreadable_text:
        .asciz "The active partition cannot be read."
no_system_text:
        .asciz "The active partition has no boot sector."

        .org start + CODE_SIZE, 0       # Fails when the code is too long.
