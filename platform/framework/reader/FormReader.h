#pragma once
// Builds a form from its description. The root object must be of the form's class; each object
// inside it becomes a component of the class it names (see ClassRegistry.h), owned by the form,
// placed on the control that holds it in the description, and given the name and the properties
// written there. A component whose name the form publishes as a field goes into that field, and
// an event names one of the handlers that the form publishes (see Published.h).
//
// Every mistake throws EReadError naming the resource, the line and what is wrong:
//   TFORM1, line 12: unknown property 'Captoin' of TButton
// A form that failed to read is half built: free it.

#include "framework/reader/FormDescription.h"

#include <string>
#include <string_view>

class TForm;

// The name of the resource that holds the description of a form class: the name in capitals.
std::string FormResourceName(std::string_view ClassName);

// Builds Form from the description Text, which Resource names in messages.
void ReadForm(TForm& Form, std::string_view Text, const std::string& Resource);

// Builds Form from the description filed under its class in the program's resources: the Qt
// resource ":/forms/" + FormResourceName(Form.ClassName()).
void LoadForm(TForm& Form);
