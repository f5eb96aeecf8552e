#include "host/ipd_device.h"

#include <exception>
#include <new>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "host/ipd_device_internal.h"
#include "platform/error.h"
#include "platform/replace_whole.h"

namespace tarnova {

namespace {

using ipd_device_detail::Fail;

}  // namespace

IpdDevice::IpdDevice(IpdFile file, CallTrace* trace) : file_(std::move(file)), trace_(trace) {}

IpdDevice::~IpdDevice() { durable_.reset(); }

void IpdDevice::MakeDurableAhead() {
  WaitForDurable();
  if (!stream_ || !stream_->file || broken_) return;
  WritableFile* file = &stream_->file->file();
  // Where no thread can be had, Save makes it durable as before.
  durable_ = stream_system_->StartWorkers(1, [file](size_t) { file->Flush(); });
  if (!durable_) return;
  try {
    durable_->Hand(0);
  } catch (const std::bad_alloc&) {
    durable_.reset();
  }
}

void IpdDevice::WaitForDurable() {
  if (!durable_) return;
  const std::unique_ptr<Workers> durable = std::move(durable_);
  try {
    durable->Await(0);
    return;
  } catch (const Error& error) {
    broken_ = Error(error.number(), "The device file could not be written: " + error.description(),
                    "DeviceRecord");
  } catch (...) {
    broken_ = Error(kHostFailure, "The device file could not be written", "DeviceRecord");
  }
  if (stream_) {
    stream_->file.reset();
    stream_->usable = false;
  }
}

void IpdDevice::StreamTo(System& system, const std::string& path) {
  stream_system_ = &system;
  stream_path_ = path;
}

void IpdDevice::StopStreaming() {
  WaitForDurable();
  if (stream_ && stream_->file) {
    stream_->file.reset();
    if (!broken_) {
      broken_ =
          Error(kHostFailure, "The device's new records are gone with its stream", "tarnova-host");
    }
  }
  stream_system_ = nullptr;
}

bool IpdDevice::StreamRecord(size_t db, const IpdRecord& header, RecordState& state) {
  if (stream_system_ == nullptr || (stream_ && !stream_->usable)) return false;
  if (!stream_ || !stream_->file) {
    // Only a database emptied in this run, and the only one changed, is streamed: everything
    // else in the file is then written as it was read, before and after it.
    if (!file_.databases[db].records.empty()) return false;
    for (size_t other = 0; other < changed_databases_.size(); ++other) {
      if (other != db && changed_databases_[other]) return false;
    }
    if (!stream_) stream_ = std::make_unique<Stream>();
    stream_->db = db;
    stream_->records = 0;
    // Old records that are not in memory are copied in file order, which a change to a
    // database that was not emptied would not keep to.
    if (!old_records_read_ && !CanCopy()) return false;
    try {
      stream_->file = std::make_unique<Replacement>(*stream_system_, stream_path_);
      WritableFile& out = stream_->file->file();
      if (!old_records_read_) {
        stream_->copy = std::make_unique<Copy>();
        WriteCopying(out, *stream_->copy, db);
      } else {
        stream_->copy.reset();
        SerializeIpdAround(
            file_, db, [&out](std::string_view piece) { out.Append(piece); },
            [](std::string_view) {});
      }
    } catch (const Error&) {
      // Held in memory instead; Save reports what still stands in the way.
      stream_->file.reset();
      stream_->usable = false;
      return false;
    } catch (const std::length_error&) {
      stream_->file.reset();
      stream_->usable = false;
      return false;
    }
  }
  if (state.size - kIpdRecordLengthEnd > 0xFFFFFFFFu) {
    Fail(kHostFailure, "DeviceRecord", "The record is above 4 GiB");
  }
  PutIpdRecordHead(state.buffer.data(), static_cast<uint16_t>(db), header,
                   state.size - kIpdRecordHeadSize);
  try {
    stream_->file->file().Append(state.bytes());
  } catch (const Error& failure) {
    // What was written cannot be trusted now: the stream ends, the device is not saved.
    stream_->file.reset();
    stream_->usable = false;
    broken_ =
        Error(failure.number(), "The device file could not be written: " + failure.description(),
              "DeviceRecord");
    throw *broken_;
  }
  ++stream_->records;
  return true;
}
void IpdDevice::EndStream() {
  WaitForDurable();
  if (broken_) throw *broken_;
  Stream& stream = *stream_;
  // The file so far is a whole IPD file: read back, its records of the database are held.
  try {
    stream.file->file().Flush();
    IpdFile so_far = ParseIpd(stream_system_->ReadWholeFile(stream.file->temporary()));
    file_.databases[stream.db].records = std::move(so_far.databases[stream.db].records);
  } catch (const Error& failure) {
    broken_ =
        Error(failure.number(), "The device file could not be read back: " + failure.description(),
              "DeviceRecord");
  } catch (const IpdFormatError& format) {
    broken_ =
        Error(kHostFailure, std::string("The device file could not be read back: ") + format.what(),
              "DeviceRecord");
  }
  stream.file.reset();
  stream.usable = false;
  stream.records = 0;
  if (broken_) throw *broken_;
}

}  // namespace tarnova
