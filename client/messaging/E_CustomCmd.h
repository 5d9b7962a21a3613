// Codes of the commands that teacher and student clients exchange inside a live room.
#pragma once

enum E_CustomCmd {
    CUSTOMCMD_Member_Join = 1,
    CUSTOMCMD_Member_Quit = 2,
    CUSTOMCMD_Live_Wait = 4,
    CUSTOMCMD_Live_Over = 6,
    CUSTOMCMD_Mic_Invite = 0x801,
    CUSTOMCMD_Mic_Off = 0x802,
    CUSTOMCMD_Mic_Accept = 0x803,
    CUSTOMCMD_Mic_Refuse = 0x804,
    CUSTOMCMD_Live_Begin_Time = 0x805,
};
