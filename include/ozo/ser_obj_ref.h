// SerObjRef: how a record is handed to a serializer or passed between objects.
#ifndef OZO_SER_OBJ_REF_H_
#define OZO_SER_OBJ_REF_H_

#include "ozo/meta_info.h"
#include "ozo/object.h"
#include "ozo/record_description.h"
#include "ozo/ref_ptr.h"

namespace ozo {

// A record's address, its type's block and an optional counted companion object carried with
// it. Copying adds a reference to the companion; destroying releases it.
struct SerObjRef {
  void* record = nullptr;
  const StructMetaInfo* meta = nullptr;
  ref_ptr<IObject> companion;
};

// A reference to `record` with its type's block and no companion.
template <DescribedRecord T>
SerObjRef MakeSerObjRef(T& record) {
  return {&record, RecordMeta<T>(), nullptr};
}

}  // namespace ozo

#endif  // OZO_SER_OBJ_REF_H_
