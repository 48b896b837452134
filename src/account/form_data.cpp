/*
 * Hands the form's fields, in insertion order, to the shared field encoder.
 */
#include "account/form_data.h"

#include "platform/percent_coding.h"

namespace quillfen {

std::string EncodeFormBody(const FormData& form) { return EncodeFormFields(form.Fields()); }

}  // namespace quillfen
