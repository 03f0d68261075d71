// A host's worker for the plugin tests, run synchronously between blocks:
// the jobs scheduled in run() are carried out after it, their replies
// delivered through work_response (its allocations counted) before the
// next run(). Fixed buffers, so that scheduling from run() allocates
// nothing in the host either.
#ifndef PAVISTO_TEST_WORKER_H
#define PAVISTO_TEST_WORKER_H

#include <gtest/gtest.h>
#include <lilv/lilv.h>
#include <lv2/worker/worker.h>

#include <cstdint>
#include <cstring>

#include "counting_malloc.h"

namespace pavisto_test {

class Worker {
 public:
  Worker() : schedule_{this, &Worker::Schedule} {}
  const LV2_Worker_Schedule* Feature() const { return &schedule_; }
  void Serve(LilvInstance* instance) {
    const auto* worker =
        static_cast<const LV2_Worker_Interface*>(lilv_instance_get_extension_data(instance, LV2_WORKER__interface));
    ASSERT_NE(worker, nullptr);
    for (int j = 0; j < jobCount_; ++j) {
      worker->work(lilv_instance_get_handle(instance), &Worker::Respond, this, jobs_[j].size, jobs_[j].data);
    }
    jobCount_ = 0;
    g_counting = true;
    for (int r = 0; r < replyCount_; ++r) {
      worker->work_response(lilv_instance_get_handle(instance), replies_[r].size, replies_[r].data);
    }
    g_counting = false;
    replyCount_ = 0;
  }
  // Jobs waiting for the next Serve.
  int Jobs() const { return jobCount_; }
  // Jobs the plugin has scheduled in all.
  int Served() const { return served_; }

 private:
  struct Message {
    uint32_t size;
    unsigned char data[4096];
  };
  // Copies a message into one of the queues of 8.
  static LV2_Worker_Status Keep(Message* queue, int& count, uint32_t size, const void* data) {
    if (count == 8 || size > sizeof(Message::data)) return LV2_WORKER_ERR_NO_SPACE;
    Message& m = queue[count++];
    m.size = size;
    std::memcpy(m.data, data, size);
    return LV2_WORKER_SUCCESS;
  }
  static LV2_Worker_Status Schedule(LV2_Worker_Schedule_Handle h, uint32_t size, const void* data) {
    auto* self = static_cast<Worker*>(h);
    const LV2_Worker_Status status = Keep(self->jobs_, self->jobCount_, size, data);
    if (status == LV2_WORKER_SUCCESS) ++self->served_;
    return status;
  }
  static LV2_Worker_Status Respond(LV2_Worker_Respond_Handle h, uint32_t size, const void* data) {
    auto* self = static_cast<Worker*>(h);
    return Keep(self->replies_, self->replyCount_, size, data);
  }
  LV2_Worker_Schedule schedule_;
  Message jobs_[8];
  Message replies_[8];
  int jobCount_ = 0;
  int replyCount_ = 0;
  int served_ = 0;
};

}  // namespace pavisto_test

#endif  // PAVISTO_TEST_WORKER_H
