#ifndef RUN_BUTTON_H
#define RUN_BUTTON_H

/*
 * One round trip through vandrel.dll for one click of the run button. Returns
 * once its message box has been closed. Uses nothing of the main window, so
 * it may run nested inside another click's box, and the main window may be
 * gone by the time it returns.
 */
void OnRunButtonClick();

#endif /* RUN_BUTTON_H */
