using System;

namespace LXSensors
{
    // A call the layer refused or that failed: the layer's status, the
    // one-line text of that status ("no reply within the time limit"), and
    // the layer's sentence for this failure ("no reply (3 requests in
    // 20.0 s)"), which is the message.
    [Serializable]
    public class SensorException : Exception
    {
        public SensorException(Status status, string statusText, string reason)
            : base(string.IsNullOrEmpty(reason) ? statusText : reason)
        {
            Status = status;
            StatusText = statusText;
            Reason = reason ?? "";
        }

        public Status Status { get; private set; }
        public string StatusText { get; private set; }
        public string Reason { get; private set; }
    }
}
