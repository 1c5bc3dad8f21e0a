// A header that the generator does not understand.
#define IDD_MAIN 103
#if IDD_MAIN > 100
#endif
