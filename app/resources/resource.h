// Identifiers of the resources quorva_ai.exe carries.

#ifndef APP_RESOURCES_RESOURCE_H_
#define APP_RESOURCES_RESOURCE_H_

// The application icon group, also the window class's icon.
#define IDI_APP_ICON 101

#endif  // APP_RESOURCES_RESOURCE_H_
