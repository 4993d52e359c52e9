// HeldRecord: the root of record types that a RecordHolder can carry.
#ifndef OZO_HELD_RECORD_H_
#define OZO_HELD_RECORD_H_

namespace ozo {

// Gives a record hierarchy the virtual destructor through which an owning holder destroys the
// record it holds. It must lie at the start of every record derived from it, which it does when
// it is reached through the record's first polymorphic base (the holder checks this).
struct HeldRecord {
  virtual ~HeldRecord() = default;

  // Lets derived records default their comparison; the root itself holds nothing.
  bool operator==(const HeldRecord&) const = default;

 protected:
  HeldRecord() = default;
  HeldRecord(const HeldRecord&) = default;
  HeldRecord& operator=(const HeldRecord&) = default;
};

}  // namespace ozo

#endif  // OZO_HELD_RECORD_H_
