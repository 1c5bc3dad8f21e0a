// Resource ids shared by the resource script and the program.
#pragma once

// Dialog templates and the About entry of the system menu.
#define IDD_ABOUTBOX 100
#define IDS_ABOUTBOX 101
#define IDD_Q8UPDATER_DIALOG 103

// The program's icon.
#define IDR_MAINFRAME 128

// Firmware images, resource type "BIN".
#define IDR_BIN_SYSTEM 129
#define IDR_BIN_PRESET 133
#define IDR_BIN_SYSTEM_VERSION 139
#define IDR_BIN_BOOT 142
#define IDR_BIN_SUBMCU 147

// String table.
#define IDS_TIMEOUT_1 102
#define IDS_TIMEOUT_2 103
#define IDS_TIMEOUT_3 104
#define IDS_ILLEGAL_DEVICE 105
#define IDS_USE_UPDATE_MODE 106
#define IDS_TRANSFER_ERROR 107
#define IDS_UPDATE_COMPLETED 108
#define IDS_IN_PROGRESS 109
#define IDS_CANT_OPEN_MIDI_IN 110
#define IDS_ERROR_CAPTION 111
#define IDS_CANT_OPEN_MIDI_OUT 113
#define IDS_ERASING 114
#define IDS_DATA_TRANSMIT 115
#define IDS_TEST_IMAGES_ONLY 116
#define IDS_VERIFYING 117
#define IDS_READS_TOO_SHORT 118
#define IDS_READ_FAILED 119
#define IDS_VERIFY_FAILED 120
#define IDS_READING 121

// Controls.
#define IDC_MIDI_IN 1000
#define IDC_MIDI_OUT 1001
#define IDC_PROGRESS 1002
#define IDC_STATUS_TEXT 1003
#define IDC_ABOUT_TITLE 1003
#define IDC_RESCAN 1004
#define IDC_BITMAP 1005
#define IDC_STEP_TEXT 1006
#define IDC_VERSION_CHECK 1007
